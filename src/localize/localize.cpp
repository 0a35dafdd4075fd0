/*
 * Chooses the locale of a request, looks up keyed texts, fills their placeholders and hands error
 * messages to the translation table. The overloads that take a Request only settle the locale
 * through RequestLocale and pass on to the ones that take a locale. Filling is one pass from left
 * to right over the text.
 */
#include "localize/localize.h"

#include "localize/locale.h"
#include "localize/translate.h"

namespace tolv::localize {
namespace {

// Space and tab: the blanks HTTP allows around a header value.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Wider than the blanks of TrimBlanks: a placeholder may also have line breaks inside its braces.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// When a placeholder starts at `i`, its name and the position after it.
bool Placeholder(std::string_view s, size_t i, std::string_view& name, size_t& after) {
  // substr cuts short at the end of the text, so a lone "{" there simply compares unequal.
  if (s.substr(i, 2) != "{{") return false;
  size_t j = i + 2;
  while (j < s.size() && IsSpace(s[j])) j++;
  size_t start = j;
  while (j < s.size() && IsNameChar(s[j])) j++;
  if (j == start) return false;
  // Set before the closing braces are checked, so `name` means something only when the result is
  // true.
  name = s.substr(start, j - start);
  while (j < s.size() && IsSpace(s[j])) j++;
  if (s.substr(j, 2) != "}}") return false;
  after = j + 2;
  return true;
}

}  // namespace

std::string RequestLocale(const Request& request,
                          const std::function<std::string()>& system_locale) {
  if (!request.saved_locale.empty()) return NormalizeLocale(request.saved_locale);
  // NormalizeLocale reads "" as Chinese: a header without a value must not get that far.
  if (std::string_view header = TrimBlanks(request.accept_language); !header.empty())
    return NormalizeLocale(header);
  return system_locale ? system_locale() : SystemLocale();
}

std::string Message(std::string_view locale, std::string_view key, const Args& args) {
  return FillPlaceholders(catalog::Value(key, locale), key, args);
}

std::string FillPlaceholders(std::string_view text, std::string_view key, const Args& args) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    std::string_view name;
    size_t after = 0;
    if (!Placeholder(text, i, name, after)) {
      // Moves on by one character only, so "{{{detail}}}" keeps its first "{", is recognised from
      // the second one and becomes "{D}" for detail = "D".
      out += text[i++];
      continue;
    }
    auto it = args.find(name);
    if (it == args.end())
      throw catalog::MissingMessage("missing locale message: " + std::string(key) + "." +
                                    std::string(name));
    out += it->second;
    // Continues after the closing braces in the source text; a "{{x}}" inside a replacement is
    // therefore copied as it stands and never expanded.
    i = after;
  }
  return out;
}

std::string Message(const Request& request, std::string_view key, const Args& args) {
  return Message(RequestLocale(request), key, args);
}

std::string Translate(std::string_view locale, const Error& err) {
  return TranslateMessage(locale, err.message());
}

std::string Translate(const Request& request, const Error& err) {
  return Translate(RequestLocale(request), err);
}

}  // namespace tolv::localize
