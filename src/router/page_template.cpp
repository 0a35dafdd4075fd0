/*
 * A small template engine: Add parses a text into a tree of nodes, and Render walks the tree with
 * JSON data to build the page. Blocks made with define live in one table shared by the whole set,
 * so a template may refer to a block that is added later. Check therefore has to succeed after the
 * last Add and before Render, which fetches blocks without a test of its own. Plain values are
 * HTML-escaped; js and jsstr values are written as JSON text fit for a script element.
 */
#include "router/page_template.h"

#include <functional>

#include "base/json_util.h"
#include "base/text_format.h"
namespace tolv::router {

struct TemplateSet::Node {
  enum Kind { kRoot, kText, kVar, kJs, kJsStr, kSection, kInverted, kBlockRef } kind = kRoot;
  std::string text;    // literal text, variable name, section name or block name
  std::string equals;  // for {{#name=text}}
  // Kept apart from `equals` because {{#name=}} is a valid test against the empty text.
  bool has_equals = false;
  // Shared ownership, since a node is held by its parent or the block table and, while it is being
  // parsed, by the stack of open tags too.
  std::vector<std::shared_ptr<Node>> children;
};

namespace {

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Looks `name` up from the innermost context outwards; dotted names walk objects.
const base::Json* Lookup(const std::vector<const base::Json*>& stack, std::string_view name) {
  // One lasting null for every miss, so callers may dereference the result without a test.
  static const base::Json kNull;
  if (name == ".") return stack.back();
  std::string_view first = name.substr(0, name.find('.'));
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const base::Json& ctx = **it;
    // Contexts that are not objects are skipped, so inside a list of strings the outer names can
    // still be found.
    if (!ctx.is_object()) continue;
    auto f = ctx.find(std::string(first));
    if (f == ctx.end()) continue;
    const base::Json* cur = &*f;
    std::string_view rest = name.size() > first.size() ? name.substr(first.size() + 1) : "";
    while (!rest.empty()) {
      std::string_view part = rest.substr(0, rest.find('.'));
      rest = rest.size() > part.size() ? rest.substr(part.size() + 1) : "";
      // The first part of the name alone picks the context. After that a miss gives null instead
      // of trying further out: for "a.b", an inner {"a":{}} hides an outer {"a":{"b":1}}.
      if (!cur->is_object()) return &kNull;
      auto g = cur->find(std::string(part));
      if (g == cur->end()) return &kNull;
      cur = &*g;
    }
    return cur;
  }
  return &kNull;
}

std::string AsText(const base::Json& v) {
  // Names that Lookup does not find arrive here as null too and print nothing.
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Objects and lists may hold outside text that is not valid UTF-8: it is replaced, since
  // the plain dump would throw out of Render.
  return base::DumpJsonCompact(v);
}

bool Truthy(const base::Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  // Any non-empty string counts as true, "0" and "false" included.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// JSON text that cannot close a <script> element or start an HTML comment.
std::string ScriptJson(const base::Json& v) {
  std::string s = base::DumpJson(v, {.indent = false, .escape_html = true});
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // U+2028 and U+2029 may stand raw in JSON but end a line in older JavaScript, which would
    // break a string literal. Each takes three bytes: two are skipped here and the third by the
    // loop.
    if (s.compare(i, 3, "\xe2\x80\xa8") == 0) {
      out += "\\u2028";
      i += 2;
      continue;
    }
    if (s.compare(i, 3, "\xe2\x80\xa9") == 0) {
      out += "\\u2029";
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

TemplateSet::TemplateSet() = default;
TemplateSet::~TemplateSet() = default;
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;

Status TemplateSet::Add(std::string_view name, std::string_view text) {
  auto root = std::make_shared<Node>();
  struct Open {
    std::shared_ptr<Node> node;
    std::string close;  // the name its closing tag must carry
    bool define;
  };
  // The bottom entry is the template itself; new nodes go under the top entry. Only when the
  // bottom entry alone is left have all sections been closed.
  std::vector<Open> stack{{root, "", false}};
  size_t pos = 0;
  auto fail = [&](std::string_view why) {
    size_t line = 1;
    // Lines are counted only on failure, from the newlines before `pos`, so `pos` must be kept up
    // to date while parsing.
    for (size_t i = 0; i < pos && i < text.size(); ++i) line += text[i] == '\n';
    return Fail(FormatError("template {}:{}: {}", name, line, why));
  };
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    // Text before the next tag becomes a node of its own. With no tag left, `open` is npos and the
    // rest of the text is the last node.
    if (open != pos) {
      auto lit = std::make_shared<Node>();
      lit->kind = Node::kText;
      lit->text =
          std::string(text.substr(pos, open == std::string_view::npos ? text.npos : open - pos));
      stack.back().node->children.push_back(lit);
      if (open == std::string_view::npos) break;
    }
    pos = open;
    // The first "}}" ends the tag, so not even a comment tag can contain one.
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return fail("unclosed tag");
    std::string_view tag = TrimSpace(text.substr(open + 2, close - open - 2));
    pos = close + 2;
    if (tag.empty()) return fail("empty tag");
    char sigil = tag.front();
    if (sigil == '!') continue;
    auto node = std::make_shared<Node>();
    if (sigil == '#' || sigil == '^') {
      std::string_view nm = TrimSpace(tag.substr(1));
      if (nm.empty()) return fail("section without a name");
      node->kind = sigil == '#' ? Node::kSection : Node::kInverted;
      // "#kind=page" gives the name "kind" and the text "page".
      size_t eq = nm.find('=');
      node->text = std::string(TrimSpace(nm.substr(0, eq)));
      if (eq != std::string_view::npos) {
        node->has_equals = true;
        node->equals = std::string(nm.substr(eq + 1));
      }
      stack.back().node->children.push_back(node);
      // The closing tag must repeat the whole text: {{#kind=page}} is closed by {{/kind=page}},
      // not by {{/kind}}.
      stack.push_back({node, std::string(nm), false});
      continue;
    }
    if (sigil == '/') {
      std::string_view nm = TrimSpace(tag.substr(1));
      if (stack.size() == 1) return fail(fmt::format("unexpected {{{{/{}}}}}", nm));
      if (stack.back().close != nm)
        return fail(fmt::format("{{{{/{}}}}} closes {{{{{}}}}}", nm, stack.back().close));
      // A block is registered when it closes. It was not put under any parent, so it prints
      // nothing at the place where it is defined.
      if (stack.back().define) {
        std::string block_name = stack.back().node->text;
        if (blocks_.count(block_name)) return fail("block defined twice: " + block_name);
        blocks_[block_name] = stack.back().node;
      }
      stack.pop_back();
      continue;
    }
    if (tag.starts_with("define ")) {
      if (stack.size() != 1) return fail("define inside a section");
      node->kind = Node::kRoot;
      node->text = std::string(TrimSpace(tag.substr(7)));
      // Closed by {{/define}}, whatever the block is called.
      stack.push_back({node, "define", true});
      continue;
    }
    if (sigil == '>') {
      // The name is not looked up yet, as its block may come later or from another template.
      node->kind = Node::kBlockRef;
      node->text = std::string(TrimSpace(tag.substr(1)));
    } else if (tag.starts_with("js ")) {
      node->kind = Node::kJs;
      node->text = std::string(TrimSpace(tag.substr(3)));
    } else if (tag.starts_with("jsstr ")) {
      node->kind = Node::kJsStr;
      node->text = std::string(TrimSpace(tag.substr(6)));
    } else {
      // Rejects a mistyped keyword such as "jss x", which would otherwise be looked up as a
      // variable and print nothing.
      if (tag.find_first_of(" {}#^/") != std::string_view::npos)
        return fail("bad tag " + std::string(tag));
      node->kind = Node::kVar;
      node->text = std::string(tag);
    }
    stack.back().node->children.push_back(node);
  }
  if (stack.size() != 1) return fail("unclosed {{#" + stack.back().close + "}}");
  // Reached only when the whole text has parsed, so a failed Add leaves an earlier template of
  // this name in place.
  templates_[std::string(name)] = root;
  return Ok();
}

Status TemplateSet::Check() const {
  std::string missing;
  std::function<void(const Node&)> walk = [&](const Node& n) {
    // If several blocks are undefined, the last one met is reported.
    if (n.kind == Node::kBlockRef && !blocks_.count(n.text)) missing = n.text;
    for (auto& c : n.children) walk(*c);
  };
  for (auto& [_, n] : templates_) walk(*n);
  // Block bodies are walked as well: they are not children of a template and may refer to other
  // blocks.
  for (auto& [_, n] : blocks_) walk(*n);
  if (!missing.empty()) return Failf("template: undefined block {}", missing);
  return Ok();
}

Result<std::string> TemplateSet::Render(std::string_view name, const base::Json& data) const {
  auto it = templates_.find(name);
  if (it == templates_.end()) return Failf("template {} is not defined", name);
  std::string out;
  // Contexts from outermost to innermost. They point into `data`, so nothing is copied.
  std::vector<const base::Json*> stack{&data};
  int depth = 0;
  std::function<void(const Node&)> render = [&](const Node& n) {
    for (auto& cp : n.children) {
      const Node& c = *cp;
      switch (c.kind) {
        case Node::kText:
          out += c.text;
          break;
        case Node::kVar:
          base::AppendHtmlEscaped(out, AsText(*Lookup(stack, c.text)));
          break;
        case Node::kJs:
          out += ScriptJson(*Lookup(stack, c.text));
          break;
        case Node::kJsStr: {
          // The text is dumped as a JSON string and loses its outer quotes, so that it fits inside
          // a double-quoted script string: a"b becomes a\"b.
          std::string s = ScriptJson(base::Json(AsText(*Lookup(stack, c.text))));
          out += s.substr(1, s.size() - 2);
          break;
        }
        case Node::kBlockRef: {
          // The limit ends a block that includes itself: 31 nested levels are rendered and the
          // 32nd prints nothing. The count goes down again in either case.
          if (++depth < 32) render(*blocks_.at(c.text));  // Check() guarantees it exists
          --depth;
          break;
        }
        case Node::kSection:
        case Node::kInverted: {
          const base::Json& v = *Lookup(stack, c.text);
          // With '=' the printed text is compared, so the number 3 satisfies {{#n=3}} and a
          // missing name satisfies {{#n=}}.
          bool on = c.has_equals ? AsText(v) == c.equals : Truthy(v);
          if (c.kind == Node::kInverted) {
            if (!on) render(c);
            break;
          }
          if (!on) break;
          // A list repeats the body with each item as the innermost context, where "." names it;
          // an empty list never gets here. A section with '=' does not loop, even over a list.
          if (v.is_array() && !c.has_equals) {
            for (auto& item : v) {
              stack.push_back(&item);
              render(c);
              stack.pop_back();
            }
          } else if (v.is_object()) {
            // The object's members can now be named directly, while outer names stay within reach.
            stack.push_back(&v);
            render(c);
            stack.pop_back();
          } else {
            // Other values only switch the body on, which keeps the current context.
            render(c);
          }
          break;
        }
        case Node::kRoot:
          render(c);
          break;
      }
    }
  };
  render(*it->second);
  return out;
}

}  // namespace tolv::router
