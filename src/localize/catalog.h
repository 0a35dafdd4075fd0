// The keyed message catalog (key -> zh-CN/en-US text) and catalog errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tolv::localize::catalog {

// One argument of a printf-style catalog text. printf verbs are understood:
// %s %v (text of anything), %q (quoted string), %d (integer), %x/%X (hex), %w (an Error,
// whose identity the result keeps), %% (a percent sign).
using Arg = std::variant<std::string, std::string_view, const char*, int64_t, int, uint64_t, double,
                         bool, Error>;

// Thrown for a key the catalog lacks (a programming error); the HTTP recovery layer turns it
// into a 500 reply. what() is "missing locale message: <key>".
struct MissingMessage : std::logic_error {
  using std::logic_error::logic_error;
};

// The key's text in `locale` ("zh-CN" or "en-US"); "" for a locale the entry lacks.
// Throws MissingMessage for an unknown key.
std::string Value(std::string_view key, std::string_view locale);
// True when the catalog has `key`.
bool Has(std::string_view key);
// An error whose message is the key's zh-CN text, unformatted.
Error NewError(std::string_view key);
// The key's zh-CN text used as a format with `args`; a %w argument is wrapped (identity kept).
Error Errorf(std::string_view key, std::vector<Arg> args);
template <typename... A>
Error Errorf(std::string_view key, A&&... args) {
  return Errorf(key, std::vector<Arg>{Arg(std::forward<A>(args))...});
}
// Formats `format` (printf verbs: %s %d %v %q %w …) with `args`; the wrapped error, if any, goes to
// `wrapped`.
std::string FormatVerbs(std::string_view format, const std::vector<Arg>& args,
                        Error* wrapped = nullptr);
// Every key, for tests that check coverage of both locales.
std::vector<std::string> Keys();

}  // namespace tolv::localize::catalog
