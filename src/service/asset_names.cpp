/*
 * Turns names that come from outside into short readable file names and creates files under them
 * without overwriting. ReadableBaseName cuts a path down to its stem, passes it through
 * SanitizeBaseName and swaps an empty or generic result for the caller's fallback.
 * CreateUniqueFile is separate: it sanitises nothing and only refuses candidates that could leave
 * the folder. Its numbering loop takes the file creation as a callback, and the two communicate
 * through the error: "exists" means try the next number, anything else stops.
 */
#include "service/asset_names.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cerrno>

#include "base/confined.h"
#include "base/path_util.h"
#include "localize/catalog.h"

namespace tolv::service {
namespace {

// Names that say nothing about a file; a caller's fallback is better than these.
constexpr std::array<std::string_view, 8> kGenericBaseNames = {
    "pasted", "image", "images", "img", "blob", "screenshot", "untitled", "未命名"};

bool IsKept(UChar32 c) {
  if (c == '-' || c == '_') return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
      return true;
    default:
      return false;
  }
}

bool IsDashOrUnderscore(char c) { return c == '-' || c == '_'; }

// `s` without leading and trailing "-" and "_" (both ASCII, so byte trimming is safe).
std::string_view TrimDashes(std::string_view s) {
  while (!s.empty() && IsDashOrUnderscore(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsDashOrUnderscore(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII lower case; the generic names are ASCII except one Chinese name without case.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsGeneric(std::string_view name) {
  std::string lower = LowerAscii(name);
  for (std::string_view g : kGenericBaseNames)
    if (lower == g) return true;
  return false;
}

}  // namespace

std::string SanitizeBaseName(std::string_view name) {
  std::string out;
  bool in_blank_run = false;
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  int32_t n = static_cast<int32_t>(name.size()), i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` past the sequence and sets `c` negative for malformed bytes, hence the `c
    // >= 0` tests before the property lookups.
    U8_NEXT(p, i, n, c);
    if (c >= 0 && IsKept(c)) {
      out.append(name.substr(start, i - start));
      in_blank_run = false;
    } else if (c >= 0 && u_isUWhiteSpace(c)) {
      // A kept character ends the run, even a dash: "a - b" gets a dash for each space around its
      // own, giving "a---b".
      if (!out.empty() && !in_blank_run) out.push_back('-');
      in_blank_run = true;
    }
  }
  std::string_view trimmed = TrimDashes(out);
  // Cut after kMaxBaseNameChars code points; every byte kept is part of a whole sequence.
  size_t count = 0, cut = 0;
  while (cut < trimmed.size() && count < kMaxBaseNameChars) {
    // `cut` always stands on a lead byte here, so the trail count gives the sequence length: 60
    // three-byte letters end at byte 180.
    cut += U8_COUNT_TRAIL_BYTES(static_cast<uint8_t>(trimmed[cut])) + 1;
    ++count;
  }
  // The cut can expose a new trailing dash, so trim again: 59 letters, a space and "tail" become
  // 59 letters, not 59 and a dash.
  return std::string(TrimDashes(trimmed.substr(0, cut)));
}

std::string ReadableBaseName(std::string_view name, std::string_view fallback) {
  std::string last(name);
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
    last = std::string(name.substr(slash + 1));
  // Runs after the folders are gone, so a dot in a folder name is not taken for an extension.
  // ".png" leaves an empty stem and so the fallback.
  if (size_t dot = last.rfind('.'); dot != std::string::npos) last.resize(dot);
  std::string base = SanitizeBaseName(last);
  if (base.empty() || IsGeneric(base)) return std::string(fallback);
  return base;
}

namespace internal {

Result<UniqueFile> CreateUniqueFileWith(std::string_view stem, std::string_view extension,
                                        const UniqueCreator& create) {
  for (int n = 0; n <= kMaxUniqueSuffix; ++n) {
    std::string candidate =
        n == 0 ? fmt::format("{}{}", stem, extension) : fmt::format("{}-{}{}", stem, n, extension);
    auto fd = create(candidate);
    if (fd) return UniqueFile{std::move(*fd), std::move(candidate)};
    // Only the creation attempt itself tells whether a name is taken; a separate check beforehand
    // would leave a gap for another caller.
    if (!Is(fd.error(), base::kErrExist)) return Fail(fd.error());
  }
  return Fail(localize::catalog::Errorf(
      "service.error.can_t_do_it_q_generate_unique_filename_f321c2", std::string(stem)));
}

}  // namespace internal

Result<UniqueFile> CreateUniqueFile(const platform::ConfinedDir& root, std::string_view folder,
                                    std::string_view stem, std::string_view extension) {
  // The EINVAL refusal is not "exists", so a bad stem ends the loop on its first candidate.
  return internal::CreateUniqueFileWith(
      stem, extension, [&](const std::string& name) -> Result<platform::UniqueFd> {
        // One name inside `folder`, never a path to somewhere else.
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
          return Fail(SysError("open", name, EINVAL));
        std::string rel = base::JoinPath(folder, name);
        auto fd = root.OpenFile(rel, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (!fd) return Fail(base::ConfinedError("open", root, rel, fd.error()));
        return std::move(*fd);
      });
}

}  // namespace tolv::service
