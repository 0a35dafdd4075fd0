// A small logic-less template language for the pages:
//   {{name}} {{a.b}} {{.}}      HTML-escaped value (text and attributes)
//   {{js name}}                 the value as JSON, safe inside a <script> element
//   {{jsstr name}}              the value escaped for the inside of a quoted script string
//   {{#name}}…{{/name}}         section: skipped for false/null/""/0/[]; repeated per list
//                               item (the item becomes "."); once otherwise
//   {{^name}}…{{/name}}         inverted section
//   {{#name=text}}…{{/name=text}} section when the value, as text, equals `text`
//   {{define block}}…{{/define}} a named block;  {{>block}} renders it here
//   {{! comment }}
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tolv::router {

class TemplateSet {
 public:
  TemplateSet();
  ~TemplateSet();
  TemplateSet(TemplateSet&&) noexcept;
  TemplateSet& operator=(TemplateSet&&) noexcept;
  // Parses one file into the set; its blocks join the set's blocks. Fails on a syntax error,
  // naming the file and the position.
  Status Add(std::string_view name, std::string_view text);
  // Checks that every {{>block}} names a defined block.
  Status Check() const;
  // Renders template `name` with `data`; fails for an unknown template.
  Result<std::string> Render(std::string_view name, const base::Json& data) const;

 private:
  struct Node;
  std::map<std::string, std::shared_ptr<Node>, std::less<>> templates_;
  std::map<std::string, std::shared_ptr<Node>, std::less<>> blocks_;
};

}  // namespace tolv::router
