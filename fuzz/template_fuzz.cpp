// HTML escaping and the pages' templates. Input: a value, a newline, then a template text.
// The value is escaped and rendered through each kind of tag of a fixed template; the
// template text is parsed and, when it is valid and cannot blow up, rendered.
#include <string>

#include "base/json_util.h"
#include "base/text_format.h"
#include "fuzz/fuzz_check.h"
#include "router/page_template.h"

namespace {

using tolv::base::Json;

constexpr std::string_view kEntities[] = {"&amp;", "&lt;", "&gt;", "&#34;", "&#39;"};

// Escaped text holds no raw < > " ' and no & that does not start one of our entities, and
// reads back as the original.
void CheckEscaped(std::string_view escaped, std::string_view original) {
  TOLV_FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string_view::npos);
  std::string back;
  for (size_t i = 0; i < escaped.size();) {
    if (escaped[i] != '&') {
      back += escaped[i++];
      continue;
    }
    size_t k = 0;
    while (k < std::size(kEntities) && !escaped.substr(i).starts_with(kEntities[k])) ++k;
    TOLV_FUZZ_CHECK(k < std::size(kEntities));
    back += "&<>\"'"[k];
    i += kEntities[k].size();
  }
  TOLV_FUZZ_CHECK(back == original);
}

// Text between `open` and `close` in `out`, which must hold both.
std::string_view Between(std::string_view out, std::string_view open, std::string_view close) {
  size_t a = out.find(open);
  TOLV_FUZZ_CHECK(a != std::string_view::npos);
  a += open.size();
  size_t b = out.find(close, a);
  TOLV_FUZZ_CHECK(b != std::string_view::npos);
  return out.substr(a, b - a);
}

// Script text that cannot end the element, open a comment or break a line of script.
void CheckScriptSafe(std::string_view s) {
  TOLV_FUZZ_CHECK(s.find_first_of("<>&") == std::string_view::npos);
  TOLV_FUZZ_CHECK(s.find("\xe2\x80\xa8") == std::string_view::npos);
  TOLV_FUZZ_CHECK(s.find("\xe2\x80\xa9") == std::string_view::npos);
}

// Markers chosen so that escaped output can never contain them.
constexpr std::string_view kFixed =
    "<p title=\"{{v}}\">{{v}}</p>\n"
    "<script>var d = {{js d}};\nvar s = \"{{jsstr v}}\";</script>\n"
    "{{#l}}<i>{{.}}</i>{{/l}}{{#v=x}}<b>x</b>{{/v=x}}";

void CheckFixed(const std::string& value) {
  std::string escaped = tolv::base::HtmlEscape(value);
  CheckEscaped(escaped, value);

  static const tolv::router::TemplateSet* fixed_set = [] {
    auto* set = new tolv::router::TemplateSet();
    TOLV_FUZZ_CHECK(set->Add("fixed", kFixed).has_value());
    TOLV_FUZZ_CHECK(set->Check().has_value());
    return set;
  }();
  Json data = {{"v", value}, {"d", {{"k", value}, {"n", 1}}}, {"l", {value, "y"}}};
  auto out = fixed_set->Render("fixed", data);
  TOLV_FUZZ_CHECK(out.has_value());
  std::string_view text = *out;
  TOLV_FUZZ_CHECK(Between(text, "<p title=\"", "\">") == escaped);
  TOLV_FUZZ_CHECK(Between(text, "\">", "</p>") == escaped);
  TOLV_FUZZ_CHECK(Between(text, "<i>", "</i>") == escaped);
  TOLV_FUZZ_CHECK(text.contains("<b>x</b>") == (value == "x"));

  // The value as the plain JSON writer gives it back (invalid UTF-8 replaced).
  auto plain = tolv::base::ParseJson(tolv::base::DumpJsonCompact(Json(value)));
  TOLV_FUZZ_CHECK(plain.has_value());
  std::string_view js = Between(text, "<script>var d = ", ";\n");
  CheckScriptSafe(js);
  auto d = tolv::base::ParseJson(js);
  TOLV_FUZZ_CHECK(d.has_value() && (*d)["k"] == *plain);
  std::string_view jsstr = Between(text, "\nvar s = \"", "\";</script>");
  CheckScriptSafe(jsstr);
  // Read back as the inside of a quoted string, it ends where the template's quote does.
  TOLV_FUZZ_CHECK(jsstr.find_first_of("\n\r") == std::string_view::npos);
  auto s = tolv::base::ParseJson("\"" + std::string(jsstr) + "\"");
  TOLV_FUZZ_CHECK(s.has_value() && *s == *plain);
}

// A template of outside text: a syntax error names the template; a valid one renders.
// Block references and lists are left out, as either can repeat the work without bound.
void CheckParsed(std::string_view text, const std::string& value) {
  tolv::router::TemplateSet set;
  auto added = set.Add("fuzzed", text);
  if (!added) {
    TOLV_FUZZ_CHECK(added.error().message().starts_with("template fuzzed:"));
    return;
  }
  if (!set.Check() || text.contains("{{>")) return;
  Json data = {{"v", value}, {"o", {{"k", value}, {"t", true}}}, {"n", 0}};
  TOLV_FUZZ_CHECK(set.Render("fuzzed", data).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [value, text] = tolv::fuzz::CutLine(tolv::fuzz::AsView(data, size));
  std::string v(value);
  CheckFixed(v);
  CheckParsed(text, v);
  return 0;
}
