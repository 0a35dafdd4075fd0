/*
 * Takes paths apart and rebuilds them as text; links are not resolved. Joining, base name, folder
 * name and absolute form all go through CleanPath, which works on the elements PathElements
 * yields.
 */
#include "base/path_util.h"

#include <unistd.h>

#include <vector>

namespace tolv::base {

// The views point into the caller's text and are valid only as long as it is.
std::vector<std::string_view> PathElements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (!el.empty() && el != ".") out.push_back(el);
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  for (std::string_view el : PathElements(path)) {
    if (el == "..") {
      // A ".." cancels a preceding name but not another "..", so "a/../../b" becomes "../b". At
      // the root it is dropped: "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  // An absolute `b` does not replace `a`: "/a" and "/b" give "/a/b".
  std::string s(a);
  s += '/';
  s += b;
  return CleanPath(s);
}

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) {
  return JoinPath(JoinPath(a, b), c);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  std::string c = CleanPath(path);
  if (c == "/") return "/";
  size_t k = c.rfind('/');
  return k == std::string::npos ? c : c.substr(k + 1);
}

std::string DirName(std::string_view path) {
  std::string c = CleanPath(path);
  size_t k = c.rfind('/');
  if (k == std::string::npos) return ".";
  // The only slash is the leading one, so the folder of "/a" is the root itself.
  if (k == 0) return "/";
  return c.substr(0, k);
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  char buf[4096];
  std::string wd = getcwd(buf, sizeof buf) ? buf : ".";
  return JoinPath(wd, path);
}

namespace {
// Returns -1 for anything but a hex digit, which PathUnescape takes as malformed input.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> PathUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist: "%4" fails here, while "%41" goes on to give 4 * 16 + 1 = 65, "A".
    if (i + 2 >= s.size()) return std::nullopt;
    int h = HexDigitValue(s[i + 1]), l = HexDigitValue(s[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    out += static_cast<char>(h * 16 + l);
    // The loop's own increment steps over the third character.
    i += 2;
  }
  return out;
}

}  // namespace tolv::base
