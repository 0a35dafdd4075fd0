/*
 * Walks a body, hands each link target it recognises to a callback and puts the callback's answer
 * in the target's place. The Markdown and JSON walks know where targets stand; the callback
 * decides what becomes of them. For rewriting, it resolves the target to a vault path, looks that
 * up in the link map and builds the new link, or returns the target as it was. For listing, the
 * same walks run with a callback that records the target and returns it unchanged. The item's name
 * alone picks Markdown or JSON.
 */
#include "history/link_rewrite.h"

#include <cctype>

#include "base/json_util.h"
#include "base/path_util.h"

namespace tolv::history {
namespace {

bool IsUnreserved(unsigned char c) {
  // The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
  // char above 0x7F can give.
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Bytes a fragment may hold as they are.
bool FragmentSafe(unsigned char c) {
  return IsUnreserved(c) ||
         std::string_view("!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string PercentByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {'%', kHex[c >> 4], kHex[c & 15]};
}

// The fragment as it goes into a link: as written when every byte may stand there (escapes
// included), else the decoded fragment escaped afresh.
std::string EscapedFragment(std::string_view raw, std::string_view decoded) {
  bool valid = true;
  // '%' may pass because ParseUrlRef has already turned down fragments with a bad escape. "a%20b
  // c" fails on the space and is built again from the decoded "a b c" as "a%20b%20c", so no escape
  // is escaped twice.
  for (unsigned char c : raw)
    valid = valid && (FragmentSafe(c) || c == '%' || c == '[' || c == ']');
  if (valid) return std::string(raw);
  std::string out;
  for (unsigned char c : decoded) out += FragmentSafe(c) ? std::string(1, c) : PercentByte(c);
  return out;
}

// What a link target says as a URL reference.
struct UrlRef {
  bool absolute = false;  // it has a scheme or a host
  std::string path;       // decoded
  std::string raw_fragment;
  std::string fragment;  // decoded
};

// Parses `raw` as a URL reference the way the link rules read it; none when it is no URL
// (control bytes, a bad escape, an empty scheme, a colon in a first relative segment).
std::optional<UrlRef> ParseUrlRef(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  UrlRef ref;
  // The fragment is cut off first, so a ':' or '?' inside it cannot be taken for a scheme or a
  // query.
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    ref.raw_fragment = std::string(raw.substr(hash + 1));
    auto frag = base::PathUnescape(ref.raw_fragment);
    if (!frag) return std::nullopt;
    ref.fragment = *frag;
    raw = raw.substr(0, hash);
  }
  std::string_view rest = raw;
  // Looks for a scheme. In "data:image/png" the ':' at index 4 makes the target absolute; in
  // "../a.png" the leading '.' ends the search at once, as a scheme has to begin with a letter.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      ref.absolute = true;
      return ref;  // a scheme: nothing of it names a vault file
    }
    break;
  }
  // With the query gone, a ':' in it no longer counts against the first segment: "a.png?t=1:2"
  // passes, while "my file:x" is refused.
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!rest.starts_with("/")) {
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (rest.starts_with("//") && !rest.starts_with("///")) {
    std::string_view after = rest.substr(2);
    size_t slash = after.find('/');
    std::string_view authority = after.substr(0, slash);
    if (!authority.empty()) {
      ref.absolute = true;
      return ref;
    }
    rest = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
  }
  auto path = base::PathUnescape(rest);
  if (!path) return std::nullopt;
  ref.path = std::move(*path);
  return ref;
}

// `wrapped` is true only for a matched pair, but a lone bracket at either end is cut off as well.
// The result is a view into the caller's text.
std::string_view StripAngles(std::string_view target, bool* wrapped) {
  *wrapped = target.size() >= 2 && target.front() == '<' && target.back() == '>';
  if (target.starts_with("<")) target.remove_prefix(1);
  if (target.ends_with(">")) target.remove_suffix(1);
  return target;
}

bool IsNewline(char c) { return c == '\r' || c == '\n'; }
// White space as the link patterns count it.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The end of an angle-bracket target "<...>" starting at `i`, or npos.
size_t AngleTargetEnd(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != '<') return std::string_view::npos;
  size_t j = i + 1;
  while (j < s.size() && s[j] != '>' && !IsNewline(s[j])) ++j;
  if (j == i + 1 || j >= s.size() || s[j] != '>') return std::string_view::npos;
  return j + 1;
}

// The end of the inline tail "[^\r\n)]*)" starting at `i`, or npos.
size_t InlineTailEnd(std::string_view s, size_t i) {
  while (i < s.size() && s[i] != ')' && !IsNewline(s[i])) ++i;
  return i < s.size() && s[i] == ')' ? i + 1 : std::string_view::npos;
}

// An inline link or image "![text](target tail)" found at `i`: the ends of its opening, target
// and tail.
struct InlineLink {
  size_t open_end, target_end, end;
};

// The text in brackets may be empty but has to close on the same line, with '(' right after the
// ']'. In "![a](x.png)" open_end is 5, target_end 10 and end 11.
std::optional<InlineLink> InlineLinkAt(std::string_view s, size_t i) {
  size_t j = i;
  if (j < s.size() && s[j] == '!') ++j;
  if (j >= s.size() || s[j] != '[') return std::nullopt;
  ++j;
  while (j < s.size() && s[j] != ']' && !IsNewline(s[j])) ++j;
  if (j + 1 >= s.size() || s[j] != ']' || s[j + 1] != '(') return std::nullopt;
  size_t open_end = j + 2;
  // The bracketed form is tried first because its target may hold spaces and ')'. If it does not
  // work out, the same text is read as a bare target, which ends at white space or ')'.
  if (size_t t = AngleTargetEnd(s, open_end); t != std::string_view::npos) {
    if (size_t e = InlineTailEnd(s, t); e != std::string_view::npos)
      return InlineLink{open_end, t, e};
  }
  size_t t = open_end;
  while (t < s.size() && !IsSpace(s[t]) && s[t] != ')') ++t;
  if (t == open_end) return std::nullopt;
  size_t e = InlineTailEnd(s, t);
  if (e == std::string_view::npos) return std::nullopt;
  return InlineLink{open_end, t, e};
}

// `copied` marks how far the input is already in `out`, so text between links moves over
// unchanged. After a match the scan goes on past the closing ')', so matches do not overlap.
std::string MapInline(std::string_view s,
                      const std::function<std::string(std::string_view)>& visit) {
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '!' && s[i] != '[') {
      ++i;
      continue;
    }
    auto link = InlineLinkAt(s, i);
    if (!link) {
      ++i;
      continue;
    }
    out.append(s.substr(copied, link->open_end - copied));
    out += visit(s.substr(link->open_end, link->target_end - link->open_end));
    out.append(s.substr(link->target_end, link->end - link->target_end));
    copied = i = link->end;
  }
  out.append(s.substr(copied));
  return out;
}

// A reference definition "[label]: target" whose leading white space starts at the line
// start `i` (the white space may run over blank lines).
std::optional<std::pair<size_t, size_t>> RefDefinitionAt(std::string_view s, size_t i) {
  // The result is the target's start and one past its end: 5 and 10 for "[r]: a.png". An empty
  // label is refused, and the target may stand on a later line than its label.
  size_t j = i;
  while (j < s.size() && IsSpace(s[j])) ++j;
  if (j >= s.size() || s[j] != '[') return std::nullopt;
  size_t label = ++j;
  while (j < s.size() && s[j] != ']' && !IsNewline(s[j])) ++j;
  if (j == label || j + 1 >= s.size() || s[j] != ']' || s[j + 1] != ':') return std::nullopt;
  j += 2;
  while (j < s.size() && IsSpace(s[j])) ++j;
  if (j >= s.size()) return std::nullopt;
  size_t end = AngleTargetEnd(s, j);
  if (end == std::string_view::npos) {
    end = j;
    while (end < s.size() && !IsSpace(s[end])) ++end;
  }
  return std::pair{j, end};
}

std::string MapRefDefinitions(std::string_view s,
                              const std::function<std::string(std::string_view)>& visit) {
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < s.size();) {
    // Anywhere but at a line start, including just after a replaced target, the scan jumps behind
    // the next '\n'. Without one, the append after the loop copies the rest.
    if (i > 0 && s[i - 1] != '\n') {
      size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos) break;
      i = nl + 1;
      continue;
    }
    auto def = RefDefinitionAt(s, i);
    if (!def) {
      ++i;
      continue;
    }
    out.append(s.substr(copied, def->first - copied));
    out += visit(s.substr(def->first, def->second - def->first));
    copied = i = def->second;
  }
  out.append(s.substr(copied));
  return out;
}

bool IsLinkKey(std::string_view key) { return key == "image" || key == "src" || key == "dataURL"; }

// A walk over JSON text that copies it compactly and hands the link strings to `visit`. The
// text has been checked to be JSON, so the walk only has to find token ends.
class JsonLinkWalk {
 public:
  JsonLinkWalk(std::string_view text, const std::function<std::string(std::string_view)>& visit)
      : s_(text), visit_(visit) {}

  std::string Run() {
    // The root has no key, so a string standing alone is copied, not visited. Run moves the output
    // away, so a walk serves for one Run.
    Value("", false);
    return std::move(out_);
  }

 private:
  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }
  // The raw string token starting at i_ (quotes included); i_ moves past it.
  std::string_view StringToken() {
    // A backslash skips two bytes, so an escaped quote does not end the token: "a\"b" is one token
    // of six bytes.
    size_t start = i_++;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    ++i_;
    return s_.substr(start, i_ - start);
  }
  static std::string Decode(std::string_view token) {
    auto parsed = base::ParseJson(token);
    return parsed && parsed->is_string() ? parsed->get<std::string>() : std::string();
  }
  // One value; `key` is the key it stands under in an object ("" otherwise) and `in_images`
  // whether it is an element of a list under "images".
  void Value(std::string_view key, bool in_images) {
    SkipSpace();
    if (i_ >= s_.size()) return;
    char c = s_[i_];
    if (c == '{') {
      out_ += '{';
      ++i_;
      bool first = true;
      // The reads of s_[i_] in this loop have no bounds check; they rely on valid JSON, where a
      // ',', ':' or closing bracket is sure to follow.
      for (;;) {
        SkipSpace();
        if (s_[i_] == '}') break;
        if (!first) {
          out_ += ',';
          ++i_;  // ','
          SkipSpace();
        }
        first = false;
        std::string_view token = StringToken();
        out_ += token;
        std::string name = Decode(token);
        SkipSpace();
        out_ += ':';
        ++i_;  // ':'
        Value(name, false);
        SkipSpace();
      }
      out_ += '}';
      ++i_;
    } else if (c == '[') {
      out_ += '[';
      ++i_;
      bool first = true;
      for (;;) {
        SkipSpace();
        if (s_[i_] == ']') break;
        if (!first) {
          out_ += ',';
          ++i_;
        }
        first = false;
        // Only direct elements count: a list nested inside "images" is entered with an empty key,
        // so its own strings are copied unvisited.
        Value("", key == "images");
        SkipSpace();
      }
      out_ += ']';
      ++i_;
    } else if (c == '"') {
      std::string_view token = StringToken();
      if (IsLinkKey(key) || in_images) {
        std::string value = Decode(token);
        std::string mapped = visit_(value);
        out_ += mapped == value ? std::string(token) : base::DumpJsonCompact(base::Json(mapped));
      } else {
        out_ += token;
      }
    } else {
      size_t start = i_;
      // Numbers, true, false and null are copied as text up to the next delimiter, so 1.50 does
      // not become 1.5.
      while (i_ < s_.size() && !IsSpace(s_[i_]) && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']')
        ++i_;
      out_ += s_.substr(start, i_ - start);
    }
  }

  std::string_view s_;
  // Held by reference. Where a lambda is passed in, the temporary std::function lasts only for the
  // full expression, so the walk has to be built and run in one.
  const std::function<std::string(std::string_view)>& visit_;
  size_t i_ = 0;
  std::string out_;
};

bool HasMdSuffixFold(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view tail = name.substr(name.size() - 3);
  return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'm' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == 'd';
}

}  // namespace

std::optional<std::string> LinkTargetVaultPath(std::string_view target,
                                               std::string_view base_path) {
  bool wrapped = false;
  std::string_view raw = StripAngles(target, &wrapped);
  if (raw.starts_with("#")) return std::nullopt;
  auto ref = ParseUrlRef(raw);
  if (!ref || ref->absolute) return std::nullopt;
  const std::string& p = ref->path;
  // The order matters: "/attachments/" is tested before other absolute paths are refused, and
  // "personal/attachments/" before relative paths are resolved, or it would end up below the
  // body's own folder.
  if (p.starts_with("/attachments/")) return "personal" + p;
  if (p.starts_with("personal/attachments/")) return p;
  if (p.starts_with("/")) return std::nullopt;
  std::string dir = base::DirName(base_path);
  return base::CleanPath(p.empty() ? dir : base::JoinPath(dir, p));
}

std::string RewriteLinkTarget(std::string_view target, std::string_view base_path,
                              const LinkMap& links) {
  auto vault_path = LinkTargetVaultPath(target, base_path);
  if (!vault_path) return std::string(target);
  auto it = links.find(*vault_path);
  if (it == links.end()) return std::string(target);
  bool wrapped = false;
  std::string_view raw = StripAngles(target, &wrapped);
  std::string link = it->second;
  auto ref = ParseUrlRef(raw);
  // A lone '#' has an empty fragment and is dropped. The fragment is added before the brackets, so
  // "<../a.png#p>" can become "<NEW#p>".
  if (ref && !ref->fragment.empty())
    link += "#" + EscapedFragment(ref->raw_fragment, ref->fragment);
  return wrapped ? "<" + link + ">" : link;
}

std::string MapMarkdownTargets(std::string_view body,
                               const std::function<std::string(std::string_view)>& visit) {
  // Reference definitions are searched in the text the inline pass has already rewritten, so
  // `visit` sees all inline targets before any reference target, whatever their order in the body.
  std::string inline_done = MapInline(body, visit);
  return MapRefDefinitions(inline_done, visit);
}

Result<std::string> MapJsonTargets(std::string_view body,
                                   const std::function<std::string(std::string_view)>& visit) {
  auto parsed = base::ParseJson(body);
  if (!parsed) return Fail(Wrap("decode history body", parsed.error()));
  return JsonLinkWalk(body, visit).Run();
}

Result<std::string> RewriteBodyLinks(std::string_view body, std::string_view name,
                                     std::string_view base_path, const LinkMap& links) {
  auto rewrite = [&](std::string_view target) {
    return RewriteLinkTarget(target, base_path, links);
  };
  if (HasMdSuffixFold(name)) return MapMarkdownTargets(body, rewrite);
  return MapJsonTargets(body, rewrite);
}

std::vector<std::string> BodyLinkTargets(std::string_view body, std::string_view name) {
  std::vector<std::string> targets;
  // Returning the target unchanged turns the mapping into a plain read whose output is dropped. A
  // target named twice is recorded twice.
  auto collect = [&](std::string_view target) {
    targets.emplace_back(target);
    return std::string(target);
  };
  if (HasMdSuffixFold(name)) {
    (void)MapMarkdownTargets(body, collect);
  } else {
    auto parsed = base::ParseJson(body);
    if (parsed && parsed->is_object()) (void)JsonLinkWalk(body, collect).Run();
  }
  return targets;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (IsUnreserved(c))
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += PercentByte(c);
  }
  return out;
}

}  // namespace tolv::history
