// Lexical path helpers with the semantics the vault code relies on (clean, join, base).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::base {

// The elements of a slash-separated path in order, empty and "." elements left out
// ("/a//./b/.." gives "a", "b", "..").
std::vector<std::string_view> PathElements(std::string_view path);
// Lexically cleans a slash-separated path: collapses "//", removes "." elements, resolves
// ".." against preceding elements, drops a trailing "/". "" becomes ".".
std::string CleanPath(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string JoinPath(std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);
// The last element of the path (after cleaning); "." for "", "/" for "/".
std::string BaseName(std::string_view path);
// Everything but the last element (after cleaning).
std::string DirName(std::string_view path);
bool IsAbsPath(std::string_view path);
// Absolute form of `path` against the working directory, cleaned.
std::string AbsPath(std::string_view path);
// Percent-decoding as URL paths and fragments are decoded ("+" stays); nullopt for a "%" not
// followed by two hex digits.
std::optional<std::string> PathUnescape(std::string_view s);

}  // namespace tolv::base
