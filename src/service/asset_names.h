// Short, safe base names for files that come from outside, and creating a file under the first
// free numbered variant of a name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/confined_dir.h"
#include "platform/unique_fd.h"

namespace tolv::service {

// The most code points a sanitised base name keeps.
inline constexpr size_t kMaxBaseNameChars = 60;
// The highest number tried after the plain name (so 10001 names in all).
inline constexpr int kMaxUniqueSuffix = 10000;

// Keeps letters and decimal digits of any script, "-" and "_"; each run of white space becomes
// one "-" (none at the start); everything else is dropped. Leading and trailing "-" and "_"
// are removed, and the result is cut to kMaxBaseNameChars code points. Bytes that are not
// UTF-8 count as dropped characters. The result may be empty.
std::string SanitizeBaseName(std::string_view name);

// The sanitised stem of the last element of `name` (its last extension removed), or
// `fallback` unchanged when that is empty or says nothing ("image", "screenshot", "未命名", ...
// in any letter case).
std::string ReadableBaseName(std::string_view name, std::string_view fallback);

// A file created by CreateUniqueFile, open for writing; the caller writes and closes it.
struct UniqueFile {
  platform::UniqueFd fd;
  std::string name;  // the chosen file name, without the folder
};

// Creates `folder`/`stem``extension` (`extension` with its leading dot, or empty) beneath
// `root`, or the first free "<stem>-<n><extension>" for n from 1 to kMaxUniqueSuffix: opened
// write-only, created exclusively with mode 0644, so a file already there is never touched and
// concurrent callers get different files. A failure other than a taken name (missing folder,
// no permission, a link on the way) is returned at once; when every name is taken the
// catalog's could-not-generate error naming the stem.
Result<UniqueFile> CreateUniqueFile(const platform::ConfinedDir& root, std::string_view folder,
                                    std::string_view stem, std::string_view extension);

namespace internal {

// The loop of CreateUniqueFile over any creator: `create` is called with each candidate name
// in turn and must fail with an error of EEXIST (kErrExist, possibly wrapped) when the name is
// taken; any other failure ends the loop.
using UniqueCreator = std::function<Result<platform::UniqueFd>(const std::string& name)>;
Result<UniqueFile> CreateUniqueFileWith(std::string_view stem, std::string_view extension,
                                        const UniqueCreator& create);

}  // namespace internal
}  // namespace tolv::service
