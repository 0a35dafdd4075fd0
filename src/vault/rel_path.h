// The vault-relative path: one checked, cleaned value made where a path enters the program.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolv::vault {

// True when `path` is already clean and local: not empty, not absolute, no empty, "." or ".."
// element and no NUL byte. The lexical rule every RelPath satisfies.
bool IsCleanLocalPath(std::string_view path);

// A path inside a vault, relative to its root: cleaned, "/"-separated, never the root itself
// and never leaving it. Made only by Parse, so holding one means the check has run; it says
// nothing about what is on disk. Copies share the text.
class RelPath {
 public:
  // Backslashes become "/" and the path is cleaned lexically. An absolute path, one naming the
  // vault root, one climbing out of it, or one holding a NUL byte is refused with
  // "Illegal path: <path as given>".
  static Result<RelPath> Parse(std::string_view path);

  const std::string& Str() const { return *text_; }
  // The folder holding it, "" for a name at the root ("a/b/c.md" gives "a/b").
  std::string_view Dir() const;
  // The last element ("a/b/c.md" gives "c.md").
  std::string_view Base() const;
  // True when this path lies strictly below the folder `dir` ("a/b" is below "a", not below
  // "a/b" or "ab"); everything is below "".
  bool IsBelow(std::string_view dir) const;

  friend bool operator==(const RelPath& a, const RelPath& b) { return a.Str() == b.Str(); }
  friend std::strong_ordering operator<=>(const RelPath& a, const RelPath& b) {
    return a.Str() <=> b.Str();
  }

 private:
  explicit RelPath(std::string text)
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  std::shared_ptr<const std::string> text_;
};

}  // namespace tolv::vault

template <>
struct fmt::formatter<tolv::vault::RelPath> : fmt::formatter<std::string_view> {
  auto format(const tolv::vault::RelPath& p, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(p.Str(), ctx);
  }
};
