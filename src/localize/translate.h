// English forms of Chinese error messages (exact text, known head, or format pattern) and the
// rewrite of JSON error replies for English requests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::localize {

// A Chinese-to-English table with the patterns prepared from its formatted texts.
class Translator {
 public:
  using Pairs = std::map<std::string, std::string, std::less<>>;
  explicit Translator(Pairs pairs);

  // The English form of `message`: the exact text; else a known head before the first ": "
  // followed by the translated rest; else the first pattern (longest first) that matches the
  // whole message, its captured values carried over. `message` unchanged when nothing fits.
  std::string English(std::string_view message) const;
  // Fills the verbs of `english` with `values` by position; a value that stood at a %w of
  // `original` is translated first. Verbs beyond the values are dropped.
  std::string FormatEnglish(std::string_view english, std::string_view original,
                            const std::vector<std::string>& values) const;
  size_t PatternCount() const { return templates_.size(); }

  // The table built from the embedded zh-en files, completed by the zh-CN/en-US texts of the
  // catalog's error keys. Throws at first use when the data is inconsistent.
  static const Translator& Default();

 private:
  struct Template {
    std::vector<std::string> literals;  // text around the verbs: verbs + 1 pieces
    std::string original, english;
    size_t source_length;  // length of the equivalent regular expression, for ordering
  };
  bool Match(const Template& t, std::string_view msg, std::vector<std::string>& values) const;

  Pairs pairs_;
  std::vector<Template> templates_;
};

// Positions [begin, end) of the format verbs in `text`: "%", an optional "[n]" index, flags,
// width, precision, then one letter or "%".
std::vector<std::pair<size_t, size_t>> FindVerbs(std::string_view text);

// `message` in English for locale "en-US" (through Translator::Default), else unchanged.
std::string TranslateMessage(std::string_view locale, std::string_view message);

// The body to send instead of `body` for a reply of `status` and `content_type` to a request
// in `locale`; nullopt means "send `body` unchanged". Only "en-US" replies of status 400 or
// more whose type contains application/json and whose body is one JSON object with a string
// `error` that translates to something new are rewritten: compact, members sorted by name,
// other members kept as they were. The caller drops any Content-Length it had set.
std::optional<std::string> TranslateErrorBody(int status, std::string_view content_type,
                                              std::string_view body, std::string_view locale);
std::optional<std::string> TranslateErrorBody(int status, std::string_view content_type,
                                              std::string_view body, std::string_view locale,
                                              const Translator& translator);
// The same with `english` giving the English of an error text (its argument when it has none).
std::optional<std::string> TranslateErrorBody(
    int status, std::string_view content_type, std::string_view body, std::string_view locale,
    const std::function<std::string(const std::string&)>& english);

}  // namespace tolv::localize
