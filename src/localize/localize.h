// Request-facing texts: the locale of a request, keyed messages with {{name}} placeholders,
// translated error texts, and the catalog error constructors for service code.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "localize/catalog.h"

namespace tolv::localize {

// What decides a request's locale. The HTTP layer fills it per request: `saved_locale` from
// the global UI preferences (LocaleRequest in models/ui_config.h does that read), and the raw
// Accept-Language header.
struct Request {
  std::string saved_locale;     // "" when unset or the preferences cannot be read
  std::string accept_language;  // "" when the header is absent
};

// The saved preference when set, else the Accept-Language header (only its start matters),
// else `system_locale()` (SystemLocale() when not given); always "zh-CN" or "en-US" unless
// `system_locale` says otherwise. A header that is empty or all blanks counts as absent. Every
// reply that speaks the request's language decides it here.
std::string RequestLocale(const Request& request,
                          const std::function<std::string()>& system_locale = nullptr);

// Placeholder name -> replacement text.
using Args = std::map<std::string, std::string, std::less<>>;

// The key's text in `locale` ("zh-CN"/"en-US") with every {{name}} (blanks allowed inside the
// braces) replaced from `args`. Throws catalog::MissingMessage naming the key for an unknown
// key, or "<key>.<name>" for a placeholder that `args` lacks.
std::string Message(std::string_view locale, std::string_view key, const Args& args = {});
// The placeholder step of Message on any `text`; `key` only names a missing placeholder.
std::string FillPlaceholders(std::string_view text, std::string_view key, const Args& args);
std::string Message(const Request& request, std::string_view key, const Args& args = {});

// The message of `err` in the request's locale (English translation for "en-US").
std::string Translate(const Request& request, const Error& err);
std::string Translate(std::string_view locale, const Error& err);

// The catalog's error constructors (zh-CN text; %w keeps the wrapped identity).
inline Error NewError(std::string_view key) { return catalog::NewError(key); }
template <typename... A>
Error Errorf(std::string_view key, A&&... args) {
  return catalog::Errorf(key, std::forward<A>(args)...);
}

}  // namespace tolv::localize
