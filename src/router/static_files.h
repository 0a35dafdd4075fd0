// Serving files: the front-end tree (embedded or on disk), content types, byte ranges,
// conditional requests and the ETag table of the embedded tree.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/embedded_fs.h"
#include "http/http.h"
#include "platform/unique_fd.h"

namespace tolv::router {

// A read-only tree of files addressed by valid relative paths.
class FileTree {
 public:
  virtual ~FileTree() = default;
  // The bytes of the regular file at `path`; nullopt for folders and missing entries.
  // `storage` keeps bytes alive when the tree has to read them.
  virtual std::optional<std::string_view> Read(std::string_view path,
                                               std::string& storage) const = 0;
  virtual bool IsDir(std::string_view path) const = 0;
};

// The embedded tree (no copies).
std::unique_ptr<FileTree> EmbeddedFileTree(const base::EmbeddedTree* tree);
// A folder on disk, for development; symbolic links are not followed.
std::unique_ptr<FileTree> DiskFileTree(std::string root);

// True for a path into the front-end tree: "." (the root) or a clean local path by the rule
// of vault paths (vault::IsCleanLocalPath), taken as given rather than cleaned.
bool ValidRelPath(std::string_view path);
// The content type of a file name by extension, else sniffed from `content`.
std::string ContentTypeFor(std::string_view name, std::string_view content);

// Weak ETags of tree files, computed on first use and kept for the life of the process.
class ETagTable {
 public:
  explicit ETagTable(const FileTree* tree) : tree_(tree) {}
  // The tag of `path` (W/"<sha256>"), or nullopt when it names no regular file.
  std::optional<std::string> Get(const std::string& path);

 private:
  const FileTree* tree_;
  std::mutex mu_;
  std::unordered_map<std::string, std::string> tags_;
};

// Answers `content` as the file `name`: content type, Accept-Ranges, single and multiple
// byte ranges (206/416), Last-Modified and If-Modified-Since when `mtime` is set.
void ServeContent(http::Ctx& c, std::string_view name, std::string_view content,
                  std::optional<std::time_t> mtime);

// Answers the open regular file `fd` (taken over) of `size` bytes as `name`: like
// ServeContent, with a single byte range at most (several are answered with the whole file).
void ServeFile(http::Ctx& c, std::string_view name, platform::UniqueFd fd, uint64_t size,
               std::time_t mtime);

// The handler of GET/HEAD /static/*filepath. With `immutable` (the embedded tree), whole-file
// replies are marked so that their compressed form can be kept.
http::HandlerFunc StaticHandler(const FileTree* tree, bool immutable);

}  // namespace tolv::router
