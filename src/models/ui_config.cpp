/*
 * Loads, saves and merges UI preferences kept as YAML, and renders them as JSON. Decoding starts
 * at the UIConfig overload and works downwards: Fields visits the keys of a mapping, Field matches
 * a key to a member, and the Decode overload for that member's type checks and stores the value. A
 * value of the wrong shape throws, and TryDecode turns that into a failure of the whole document.
 * Encode goes the other way through Writer, so a key must be spelled alike in both directions.
 * LoadUIConfig shares decoded files through a cache checked against the file's stamp, and
 * SaveUIConfig drops the entry after writing.
 */
#include "models/ui_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "base/yaml_util.h"
#include "logging/log.h"
#include "vault/vault_paths.h"

namespace tolv::models {
namespace {

// ---- decoding -------------------------------------------------------------------------------

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A scalar written in quotes is text; it never decodes as a number or a boolean.
bool Quoted(const YAML::Node& n) { return n.Tag() == "!"; }

// `where` is the dotted path to the value, so a failure reads like "graph.days: expected an
// integer"; at the root, where the path is empty, it reads "document: expected a mapping".
[[noreturn]] void Bad(const std::string& where, const char* want) {
  throw DecodeError((where.empty() ? std::string("document") : where) + ": expected " + want);
}

// Takes a scalar whether quoted or not, so `locale: 12` gives the text "12". A null is not a
// scalar and is refused here; Field and the map overload deal with nulls before they call Decode.
void Decode(const YAML::Node& n, const std::string& where, std::string& out) {
  if (!n.IsScalar()) Bad(where, "text");
  out = n.Scalar();
}

void Decode(const YAML::Node& n, const std::string& where, bool& out) {
  if (!n.IsScalar() || Quoted(n) || !YAML::convert<bool>::decode(n, out)) Bad(where, "a boolean");
}

// Tries the value as an integer first and falls back to a double, so 7.9 gives 7 and -2.5 gives
// -2. Quoted numbers such as "7" are refused.
template <typename Int>
  requires std::is_integral_v<Int>
void Decode(const YAML::Node& n, const std::string& where, Int& out) {
  if (!n.IsScalar() || Quoted(n)) Bad(where, "an integer");
  if (YAML::convert<Int>::decode(n, out)) return;
  // A whole-number-valued or fractional float is cut toward zero, as long as it fits.
  double d = 0;
  // isfinite turns away .nan and .inf, which YAML reads as valid doubles but which have no integer
  // value. The range test has to come before the cast, because casting a double outside the range
  // of Int is undefined; with a 32-bit Int, 3e9 ends in the error below.
  if (YAML::convert<double>::decode(n, d) && std::isfinite(d) &&
      d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
      d <= static_cast<double>(std::numeric_limits<Int>::max())) {
    out = static_cast<Int>(d);
    return;
  }
  Bad(where, "an integer");
}

void Decode(const YAML::Node& n, const std::string& where, double& out) {
  if (!n.IsScalar() || Quoted(n) || !YAML::convert<double>::decode(n, out)) Bad(where, "a number");
}

// Decodes into a local first, so `out` keeps its old state when the value is not a boolean.
void Decode(const YAML::Node& n, const std::string& where, std::optional<bool>& out) {
  bool b = false;
  Decode(n, where, b);
  out = b;
}

// Items are gathered in `v` and moved into `out` at the end, so a bad item leaves the old list
// whole. The index goes into the path, as in "graph.hidden[2]: expected text". A null item fails
// like any other wrong value, unlike a null under a mapping key.
template <typename T>
void Decode(const YAML::Node& n, const std::string& where, std::vector<T>& out) {
  if (!n.IsSequence()) Bad(where, "a list");
  std::vector<T> v;
  for (size_t i = 0; i < n.size(); ++i) {
    T item{};
    Decode(n[i], where + "[" + std::to_string(i) + "]", item);
    v.push_back(std::move(item));
  }
  out = std::move(v);
}

// These overloads are declared before the Field template because it calls Decode on a dependent
// type. Lookup at instantiation goes by the namespaces of the arguments and does not find later
// overloads in this unnamed namespace, so a new section type needs its declaration here as well.
template <typename T>
void Decode(const YAML::Node& n, const std::string& where, std::map<std::string, T>& out);
void Decode(const YAML::Node& n, const std::string& w, GraphPrefs& out);
void Decode(const YAML::Node& n, const std::string& w, AppearancePrefs& out);
void Decode(const YAML::Node& n, const std::string& w, PanePrefs& out);
void Decode(const YAML::Node& n, const std::string& w, ViewPrefs& out);
void Decode(const YAML::Node& n, const std::string& w, DesktopPrefs& out);
void Decode(const YAML::Node& n, const std::string& w, LastView& out);
void Decode(const YAML::Node& n, const std::string& w, ChatState& out);
void Decode(const YAML::Node& n, const std::string& w, SidebarState& out);
void Decode(const YAML::Node& n, const std::string& w, StickyState& out);
void Decode(const YAML::Node& n, const std::string& w, AssetLibState& out);
void Decode(const YAML::Node& n, const std::string& w, WhiteboardState& out);
void Decode(const YAML::Node& n, const std::string& w, WindowPrefs& out);
void Decode(const YAML::Node& n, const std::string& w, DocViewPrefs& out);

// Visits the keys of a mapping; a section written as null is left as it was.
template <typename F>
void Fields(const YAML::Node& n, const std::string& where, F&& on_key) {
  // Returning early is what lets a section written as `graph:` with nothing after it pass; the
  // mapping check below would refuse it.
  if (n.IsNull()) return;
  if (!n.IsMap()) Bad(where, "a mapping");
  for (auto it = n.begin(); it != n.end(); ++it) {
    YAML::Node k = it->first, v = it->second;
    // A key that is itself a list or mapping cannot name a member and is skipped. Scalar keys that
    // no callback recognises are passed over silently too, so a file with unknown keys still
    // loads.
    if (!k.IsScalar()) continue;
    std::string key = k.Scalar();
    // The path grows by one name per level: "graph" at the root, then "graph.days" inside that
    // section.
    on_key(key, v, where.empty() ? key : where + "." + key);
  }
}

// Decodes `v` into `out` when `key` is `name`. A null value keeps text, numbers and sections
// and empties lists and maps.
template <typename T>
bool Field(const std::string& key, const char* name, const YAML::Node& v, const std::string& at,
           T& out) {
  // The result tells whether the key matched, not whether a value was stored. A matching null
  // therefore returns true as well and ends the || chain of the caller.
  if (key != name) return false;
  if (v.IsNull()) {
    // std::string has clear() too and is excluded by type; without that, `theme:` with no value
    // would empty the text instead of keeping it.
    if constexpr (requires { out.clear(); } && !std::is_same_v<T, std::string>) out.clear();
    return true;
  }
  Decode(v, at, out);
  return true;
}

// Relies on the lambda parameters being called k, v and at, and on the target being called out.
// Calls are joined with || so that matching stops at the first name equal to the key.
#define TOLV_F(name, member) Field(k, name, v, at, out.member)

// Members whose keys are absent keep what `out` held on entry, which for a freshly built UIConfig
// is their default. The section overloads below work the same way.
void Decode(const YAML::Node& n, const std::string& w, GraphPrefs& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("days", days) || TOLV_F("semantic", semantic) || TOLV_F("merge", merge) ||
        TOLV_F("gravity", gravity) || TOLV_F("charge", charge) || TOLV_F("max_nodes", max_nodes) ||
        TOLV_F("hidden", hidden);
  });
}

void Decode(const YAML::Node& n, const std::string& w, AppearancePrefs& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("theme", theme) || TOLV_F("font", font) || TOLV_F("font_scale", font_scale) ||
        TOLV_F("toc", toc) || TOLV_F("locate_on_select", locate_on_select) ||
        TOLV_F("editor_toolbar", editor_toolbar);
  });
}

void Decode(const YAML::Node& n, const std::string& w, PanePrefs& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("sidebar", sidebar) || TOLV_F("ai", ai) || TOLV_F("toc", toc) ||
        TOLV_F("wb_library", wb_library) || TOLV_F("raw_split", raw_split) ||
        TOLV_F("sticky_archive", sticky_archive) || TOLV_F("vault_split", vault_split) ||
        TOLV_F("vault_sidebar", vault_sidebar) || TOLV_F("vault_cloud", vault_cloud);
  });
}

void Decode(const YAML::Node& n, const std::string& w, ViewPrefs& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("wb_sections", wb_sections) || TOLV_F("wb_heights", wb_heights) ||
        TOLV_F("mm_sections", mm_sections) || TOLV_F("mm_heights", mm_heights) ||
        TOLV_F("sh_sections", sh_sections) || TOLV_F("sh_heights", sh_heights) ||
        TOLV_F("wb_toolbar", wb_toolbar) || TOLV_F("sticky_layout", sticky_layout) ||
        TOLV_F("sticky_archive_open", sticky_archive_open) || TOLV_F("text_search", text_search) ||
        TOLV_F("text_search_tree", text_search_tree) ||
        TOLV_F("doc_meta_collapsed", doc_meta_collapsed) || TOLV_F("recent_emoji", recent_emoji) ||
        TOLV_F("recent_colors", recent_colors) || TOLV_F("recent_bg_colors", recent_bg_colors) ||
        TOLV_F("vault_hint", vault_hint);
  });
}

void Decode(const YAML::Node& n, const std::string& w, DesktopPrefs& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("open_vault_in_new_window", open_vault_in_new_window);
  });
}

void Decode(const YAML::Node& n, const std::string& w, LastView& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("edit_path", edit_path) || TOLV_F("file", file);
  });
}

void Decode(const YAML::Node& n, const std::string& w, ChatState& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("open", open) || TOLV_F("conversation_id", conversation_id) || TOLV_F("doc", doc) ||
        TOLV_F("model", model);
    // Handled outside the chain because null has to mean "unset" here. std::optional has no
    // clear(), so Field would have kept the old value on null.
    if (k == "ctrl_enter_send") {
      if (v.IsNull())
        out.ctrl_enter_send.reset();
      else
        Decode(v, at, out.ctrl_enter_send);
    }
  });
}

void Decode(const YAML::Node& n, const std::string& w, SidebarState& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("expanded", expanded) || TOLV_F("view", view) || TOLV_F("visible", visible) ||
        TOLV_F("sections", sections) || TOLV_F("section_vis", section_vis) ||
        TOLV_F("section_heights", section_heights) || TOLV_F("activity_bar", activity_bar);
  });
}

void Decode(const YAML::Node& n, const std::string& w, StickyState& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("toolbar", toolbar) || TOLV_F("lists", lists) || TOLV_F("list_order", list_order) ||
        TOLV_F("active", active);
  });
}

void Decode(const YAML::Node& n, const std::string& w, AssetLibState& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("last", last) || TOLV_F("expanded", expanded);
  });
}

// `last` and `expanded` sit directly in the whiteboard section of the file although they are held
// in the nested `lib` member. Encode and UIConfigToJson keep the same flat layout.
void Decode(const YAML::Node& n, const std::string& w, WhiteboardState& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("last", lib.last) || TOLV_F("expanded", lib.expanded) ||
        TOLV_F("sidebar_open", sidebar_open) || TOLV_F("shapes_dock", shapes_dock);
  });
}

void Decode(const YAML::Node& n, const std::string& w, WindowPrefs& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("x", x) || TOLV_F("y", y) || TOLV_F("width", width) || TOLV_F("height", height) ||
        TOLV_F("maximised", maximised);
  });
}

void Decode(const YAML::Node& n, const std::string& w, DocViewPrefs& out) {
  Fields(n, w, [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    TOLV_F("heading_folded", heading_folded) || TOLV_F("toc_folded", toc_folded) ||
        TOLV_F("raw", raw) || TOLV_F("wide", wide) || TOLV_F("folded", folded) ||
        TOLV_F("wrapped", wrapped) || TOLV_F("hidden_line_numbers", hidden_line_numbers);
  });
}

// Unlike Fields, this treats keys as data, so a key that is not scalar is an error rather than
// skipped. Entries go straight into `out`, and a failure part way leaves the earlier ones there;
// TryDecode throws the whole record away in that case.
template <typename T>
void Decode(const YAML::Node& n, const std::string& where, std::map<std::string, T>& out) {
  if (!n.IsMap()) Bad(where, "a mapping");
  for (auto it = n.begin(); it != n.end(); ++it) {
    YAML::Node k = it->first, v = it->second;
    if (!k.IsScalar()) Bad(where, "text keys");
    // The entry is created before the null test, so a key without a value still exists afterwards,
    // holding a default value if it was new.
    T& slot = out[k.Scalar()];
    if (!v.IsNull()) Decode(v, where + "." + k.Scalar(), slot);
  }
}

// Root of the document: the path passed to Fields is empty, so error paths begin with the section
// name.
void Decode(const YAML::Node& n, UIConfig& out) {
  Fields(n, "", [&](const std::string& k, const YAML::Node& v, const std::string& at) {
    if (k == "logging") {
      // Its own reader notes a bad section instead of failing the whole file.
      if (!v.IsNull()) out.logging = DecodeLogConfig(v);
      return;
    }
    TOLV_F("locale", locale) || TOLV_F("graph", graph) || TOLV_F("appearance", appearance) ||
        TOLV_F("panes", panes) || TOLV_F("views", views) || TOLV_F("desktop", desktop) ||
        TOLV_F("keymap", keymap) || TOLV_F("last_view", last_view) || TOLV_F("layout", layout) ||
        TOLV_F("chat", chat) || TOLV_F("sidebar", sidebar) || TOLV_F("sticky", sticky) ||
        TOLV_F("whiteboard", whiteboard) || TOLV_F("mindmap", mindmap) || TOLV_F("sheet", sheet) ||
        TOLV_F("window", window) || TOLV_F("doc_view", doc_view);
  });
}

#undef TOLV_F

// ---- encoding -------------------------------------------------------------------------------

// Text that a reader would take for something else (a number, boolean, null) goes in quotes.
bool NeedsQuotes(const std::string& s) {
  // An empty plain scalar would read back as null, not as empty text.
  if (s.empty()) return true;
  std::string l;
  // Lower-casing makes the word test catch spellings such as "Yes" and "NULL". The cast to
  // unsigned char is needed because tolower is undefined for negative values, which bytes of UTF-8
  // text can be where char is signed.
  for (char c : s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* k_words[] = {"null", "~", "true", "false", "yes",   "no",    "on",
                                  "off",  "y", "n",    ".inf",  "-.inf", "+.inf", ".nan"};
  for (auto* w : k_words)
    if (l == w) return true;
  char c = s.front();
  // Looks at the first character only, so "12px" and "-x" are quoted although they are not
  // numbers. The extra quotes change nothing on reading, since the text overload of Decode accepts
  // quoted scalars.
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

// Builds the YAML text in order on top of the emitter. Each Key or TextKey must be followed by one
// value, or by a Begin and End pair, and each Begin needs its End; Section takes care of that
// pairing.
class Writer {
 public:
  Writer() { out_.SetIndent(2); }
  void Key(const char* k) {
    Open();
    out_ << YAML::Key << k << YAML::Value;
  }
  // A key from the data (a path, a key binding), quoted like any other text.
  void TextKey(const std::string& k) {
    // Open has to run before the key is emitted, because this may be the first key of a mapping
    // that Begin only noted.
    Open();
    out_ << YAML::Key;
    Text(k);
    out_ << YAML::Value;
  }
  void Text(const std::string& s) {
    if (NeedsQuotes(s))
      out_ << YAML::DoubleQuoted << s;
    else
      out_ << s;
  }
  // Formats the number as the shortest decimal that reads back to the same double, so 0.85 is
  // written as 0.85.
  void Number(double d) { out_ << fmt::format("{}", d); }
  template <typename Int>
  void Integer(Int i) {
    out_ << i;
  }
  void Bool(bool b) { out_ << YAML::TrueFalseBool << b; }
  void Texts(const std::vector<std::string>& v) {
    out_ << YAML::BeginSeq;
    for (auto& s : v) Text(s);
    out_ << YAML::EndSeq;
  }
  void Ints(const std::vector<int>& v) {
    out_ << YAML::BeginSeq;
    for (int i : v) out_ << i;
    out_ << YAML::EndSeq;
  }
  // A mapping is opened at its first key, so that one without keys can be written "{}" on the
  // line of its own key.
  void Begin() {
    Open();
    // True means that the mapping is owed but BeginMap has not been sent yet; Open clears it at
    // the first key.
    pending_.push_back(true);
  }
  void End() {
    // Still pending means that no key was written, so the mapping is opened in flow style just to
    // be closed, which gives `{}`. A matching Begin must have run, since back() on an empty vector
    // is undefined.
    if (pending_.back()) out_ << YAML::Flow << YAML::BeginMap;
    pending_.pop_back();
    out_ << YAML::EndMap;
  }
  // The mapping under `k`, its keys written by `body`.
  template <typename F>
  void Section(const char* k, F&& body) {
    // With a body that writes nothing the result is `last_view: {}` on one line, which Fields
    // reads back as a mapping without keys.
    Key(k);
    Begin();
    body();
    End();
  }

  // Keys written only when set.
  void OptText(const char* k, const std::string& s) {
    // The comma keeps key and value under the one `if`. An omitted key reads back as the member's
    // default, so the Opt functions suit members whose default is empty, zero or false; for
    // another default use Key and a value, or a stored zero would come back as that default.
    if (!s.empty()) Key(k), Text(s);
  }
  void OptInt(const char* k, int64_t i) {
    if (i != 0) Key(k), Integer(i);
  }
  void OptNumber(const char* k, double d) {
    if (d != 0) Key(k), Number(d);
  }
  void OptBool(const char* k, bool b) {
    if (b) Key(k), Bool(b);
  }
  void OptTexts(const char* k, const std::vector<std::string>& v) {
    if (!v.empty()) Key(k), Texts(v);
  }
  void OptInts(const char* k, const std::vector<int>& v) {
    if (!v.empty()) Key(k), Ints(v);
  }

  std::string Finish() {
    // Call this after the last End and after checking good(). The newline is added only when the
    // emitter did not end with one.
    std::string s = out_.c_str();
    if (s.empty() || s.back() != '\n') s += '\n';
    return s;
  }
  // The emitter does not throw on misuse: it records the error and ignores what follows. One check
  // at the end therefore covers the whole document.
  bool good() const { return out_.good(); }
  std::string error() const { return out_.GetLastError(); }

 private:
  void Open() {
    // Does nothing once the mapping is open or when no mapping has been begun, so it can run
    // before every key.
    if (!pending_.empty() && pending_.back()) {
      out_ << YAML::BeginMap;
      pending_.back() = false;
    }
  }

  YAML::Emitter out_;
  // One entry per mapping begun and not yet ended, the innermost last.
  std::vector<bool> pending_;
};

// Writes into the mapping that is already begun and does not start its own, so the whiteboard
// section can add further keys beside these two.
void Encode(Writer& w, const AssetLibState& a) {
  w.OptText("last", a.last);
  w.OptTexts("expanded", a.expanded);
}

// Logging, desktop, keymap and doc_view appear only when they hold something; the other sections
// are written even if they come out as `{}`. Throws std::runtime_error when the emitter reports an
// error.
std::string Encode(const UIConfig& c) {
  Writer w;
  w.Begin();
  if (!c.logging.level.empty() || c.logging.console) {
    w.Section("logging", [&] {
      w.OptText("level", c.logging.level);
      w.OptBool("console", c.logging.console);
    });
  }
  w.OptText("locale", c.locale);

  w.Section("graph", [&] {
    // Written without the Opt functions, so a 0 or an empty text here is stored and does not turn
    // back into the default on the next load.
    w.Key("days"), w.Integer(c.graph.days);
    w.Key("semantic"), w.Text(c.graph.semantic);
    w.Key("merge"), w.Text(c.graph.merge);
    w.Key("gravity"), w.Text(c.graph.gravity);
    w.Key("charge"), w.Text(c.graph.charge);
    w.Key("max_nodes"), w.Integer(c.graph.max_nodes);
    w.OptTexts("hidden", c.graph.hidden);
  });

  const auto& a = c.appearance;
  w.Section("appearance", [&] {
    w.OptText("theme", a.theme);
    w.OptText("font", a.font);
    w.OptNumber("font_scale", a.font_scale);
    w.OptText("toc", a.toc);
    // A plain Bool, so that false is stored explicitly; OptBool would drop it and leave the value
    // to the default.
    w.Key("locate_on_select"), w.Bool(a.locate_on_select);
    w.OptText("editor_toolbar", a.editor_toolbar);
  });

  const auto& p = c.panes;
  w.Section("panes", [&] {
    w.OptInt("sidebar", p.sidebar);
    w.OptInt("ai", p.ai);
    w.OptInt("toc", p.toc);
    w.OptInt("wb_library", p.wb_library);
    w.OptNumber("raw_split", p.raw_split);
    w.OptInt("sticky_archive", p.sticky_archive);
    w.OptNumber("vault_split", p.vault_split);
    w.OptInt("vault_sidebar", p.vault_sidebar);
    w.OptInt("vault_cloud", p.vault_cloud);
  });

  const auto& v = c.views;
  w.Section("views", [&] {
    // The pairs hold pointers to the members, so no text is copied while the list is built. A new
    // text member of this section needs its line here, in Decode and in UIConfigToJson.
    for (auto [k, s] : std::initializer_list<std::pair<const char*, const std::string*>>{
             {"wb_sections", &v.wb_sections},
             {"wb_heights", &v.wb_heights},
             {"mm_sections", &v.mm_sections},
             {"mm_heights", &v.mm_heights},
             {"sh_sections", &v.sh_sections},
             {"sh_heights", &v.sh_heights},
             {"wb_toolbar", &v.wb_toolbar},
             {"sticky_layout", &v.sticky_layout},
             {"sticky_archive_open", &v.sticky_archive_open},
             {"text_search", &v.text_search},
             {"text_search_tree", &v.text_search_tree},
             {"doc_meta_collapsed", &v.doc_meta_collapsed},
             {"recent_emoji", &v.recent_emoji},
             {"recent_colors", &v.recent_colors},
             {"recent_bg_colors", &v.recent_bg_colors},
             {"vault_hint", &v.vault_hint}})
      w.OptText(k, *s);
  });

  if (c.desktop.open_vault_in_new_window) {
    w.Section("desktop", [&] { w.OptBool("open_vault_in_new_window", true); });
  }
  if (!c.keymap.empty()) {
    w.Section("keymap", [&] {
      for (auto& [k, s] : c.keymap) {
        w.TextKey(k);
        // Text, not OptText: an entry with an empty value is still an entry, and TextKey has
        // already written a key that needs its value.
        w.Text(s);
      }
    });
  }

  w.Section("last_view", [&] {
    w.OptText("edit_path", c.last_view.edit_path);
    w.OptText("file", c.last_view.file);
  });

  w.OptText("layout", c.layout);

  const auto& ch = c.chat;
  w.Section("chat", [&] {
    w.OptBool("open", ch.open);
    w.OptInt("conversation_id", ch.conversation_id);
    w.OptText("doc", ch.doc);
    w.OptText("model", ch.model);
    // Three states are kept: unset writes no key, while true and false are both written. A test of
    // the value alone would lose the difference between false and unset.
    if (ch.ctrl_enter_send) w.Key("ctrl_enter_send"), w.Bool(*ch.ctrl_enter_send);
  });

  const auto& sb = c.sidebar;
  w.Section("sidebar", [&] {
    w.OptTexts("expanded", sb.expanded);
    w.OptText("view", sb.view);
    w.OptText("visible", sb.visible);
    w.OptText("sections", sb.sections);
    w.OptText("section_vis", sb.section_vis);
    w.OptText("section_heights", sb.section_heights);
    w.OptText("activity_bar", sb.activity_bar);
  });

  const auto& st = c.sticky;
  w.Section("sticky", [&] {
    w.OptText("toolbar", st.toolbar);
    w.OptTexts("lists", st.lists);
    w.OptTexts("list_order", st.list_order);
    w.OptText("active", st.active);
  });

  w.Section("whiteboard", [&] {
    Encode(w, c.whiteboard.lib);
    w.OptText("sidebar_open", c.whiteboard.sidebar_open);
    w.OptText("shapes_dock", c.whiteboard.shapes_dock);
  });

  w.Section("mindmap", [&] { Encode(w, c.mindmap); });
  w.Section("sheet", [&] { Encode(w, c.sheet); });

  w.Section("window", [&] {
    // The position is written even at 0, whereas a width or height of 0 is left out and falls back
    // to its default on loading.
    w.Key("x"), w.Integer(c.window.x);
    w.Key("y"), w.Integer(c.window.y);
    w.OptInt("width", c.window.width);
    w.OptInt("height", c.window.height);
    w.OptBool("maximised", c.window.maximised);
  });

  if (!c.doc_view.empty()) {
    w.Section("doc_view", [&] {
      for (auto& [path, d] : c.doc_view) {
        w.TextKey(path);
        // Section takes a fixed key, so the pair is spelled out here, after a key that comes from
        // the data. An entry with nothing set becomes `{}` and survives a reload.
        w.Begin();
        w.OptTexts("heading_folded", d.heading_folded);
        w.OptTexts("toc_folded", d.toc_folded);
        w.OptBool("raw", d.raw);
        w.OptBool("wide", d.wide);
        w.OptInts("folded", d.folded);
        w.OptInts("wrapped", d.wrapped);
        w.OptInts("hidden_line_numbers", d.hidden_line_numbers);
        w.End();
      }
    });
  }
  // The root mapping must be closed before the check below, so that an error raised by the closing
  // itself is seen too.
  w.End();
  if (!w.good()) throw std::runtime_error(w.error());
  return w.Finish();
}

// The record in `data`, or nullopt with `problem` set when it does not decode.
std::optional<UIConfig> TryDecode(const std::string& data, std::string& problem) {
  UIConfig c;
  if (auto doc = base::ParseYaml(data); !doc) {
    problem = doc.error().message();
  } else {
    try {
      // An empty document or a lone null is accepted and gives the defaults; it is not a decoding
      // problem.
      if (doc->IsDefined() && !doc->IsNull()) Decode(*doc, c);
      return c;
    } catch (const std::exception& e) {
      // Catches DecodeError as well as the exceptions of yaml-cpp. The partly filled `c` is
      // dropped, so callers get a full record or none.
      problem = e.what();
    }
  }
  return std::nullopt;
}

// Does not report failure to the caller: one bad value, say text under `graph.days`, costs the
// whole file and gives defaults throughout, with a warning.
UIConfig DecodeUIConfigFile(const std::string& path, const std::string& data) {
  std::string problem;
  if (auto c = TryDecode(data, problem)) return *std::move(c);
  LOG_WARN("[config] ui preferences unreadable; defaults used (file={}, path_key={}, error={})",
           base::QuoteText(base::BaseName(path)), base::PathKey(base::CleanPath(path)),
           base::QuoteText(problem));
  return UIConfig{};
}

// The file as it was when decoded: any write, replacement or touch changes one of these.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  // Covers changes that mtime can hide: a tool may set mtime back to its old value, but doing so
  // moves ctime.
  timespec ctime{};

  bool operator==(const FileStamp& o) const {
    // Compared member by member because timespec has no operator==, so the comparison cannot be
    // defaulted.
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// Uses stat, so for a symbolic link it is the target that is stamped. No stamp means missing, not
// reachable or not a regular file, and LoadUIConfig then neither looks in the cache nor stores
// into it.
std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct CachedConfig {
  FileStamp stamp;
  std::shared_ptr<const UIConfig> config;
};

// Preferences are read on every page and error reply; a file is decoded once per version.
struct ConfigCache {
  // Guards by_path. It is held for lookups and updates but not while a file is read or decoded.
  std::mutex mu;
  // Keyed by the path exactly as passed in, so two spellings of one file get two entries.
  std::map<std::string, CachedConfig> by_path;
};

ConfigCache& Cache() {
  static ConfigCache* cache = new ConfigCache();  // never destroyed: used until exit
  return *cache;
}

void ForgetCached(const std::string& path) {
  std::lock_guard lock(Cache().mu);
  Cache().by_path.erase(path);
}

}  // namespace

// Returns a copy that the caller may change without touching the cache. A file that cannot be read
// gives the defaults, so callers cannot tell a missing file from an empty one here.
UIConfig LoadUIConfig(const std::string& path) {
  // Stamped before the read, so that a write racing the read leaves a stamp that no longer
  // matches and the next load reads again.
  std::optional<FileStamp> stamp = StampOf(path);
  if (stamp) {
    std::lock_guard lock(Cache().mu);
    auto it = Cache().by_path.find(path);
    if (it != Cache().by_path.end() && it->second.stamp == *stamp) return *it->second.config;
  }
  auto data = base::ReadPrivateFile(path);
  if (!data) {
    ForgetCached(path);
    return UIConfig{};
  }
  // Runs without the lock, so two threads may decode the same file at once. That costs only time:
  // if the older result is stored last, its stamp no longer matches and the next load reads again.
  // A file that does not decode is cached as defaults too, which keeps the warning from repeating
  // on each load.
  auto config = std::make_shared<const UIConfig>(DecodeUIConfigFile(path, *data));
  if (stamp) {
    std::lock_guard lock(Cache().mu);
    Cache().by_path[path] = CachedConfig{*stamp, config};
  }
  return *config;
}

std::string EncodeUIConfig(const UIConfig& config) { return Encode(config); }

// Tells whether saving over `path` would lose nothing unreadable: the file is absent, or it is a
// regular file that decodes. LoadUIConfig turns a broken file into defaults, so a save after it
// would replace what the user wrote.
bool UIConfigReplaceable(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link is refused below even when its target is
  // fine. An error other than "does not exist" counts as not replaceable.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  auto data = base::ReadPrivateFile(path, {.no_follow = true});
  std::string problem;
  return data && TryDecode(*data, problem).has_value();
}

Status SaveUIConfig(const std::string& path, const UIConfig& config) {
  TOLV_CHECK(base::EnsureDir(base::DirName(path)));
  std::string data;
  try {
    // Encoded in full before anything is written, so an encoding failure leaves the existing file
    // as it was.
    data = Encode(config);
  } catch (const std::exception& e) {
    return Failf("encode ui preferences: {}", e.what());
  }
  // A regular file being replaced keeps its mode; the folder is synced too, so that the new
  // name itself survives a power loss.
  mode_t mode = 0644;
  struct stat st;
  // The mask strips the file type and keeps the permission bits: 0100600 becomes 0600. For a link
  // or a missing file, 0644 stands.
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  Status written = base::WritePrivateFile(path, data, {.mode = mode, .sync_dir = true});
  // Dropped whether or not the write succeeded, so the next load goes to the disk instead of
  // relying on the stamp to show the change.
  ForgetCached(path);
  return written;
}

// Each of these sections is replaced whole, not key by key, so a global value left at its default
// also overrides the one in `into`. The rest, such as graph, chat and layout, stays as it was.
void TakeGlobalSections(UIConfig& into, const UIConfig& global) {
  into.locale = global.locale;
  into.appearance = global.appearance;
  into.panes = global.panes;
  into.views = global.views;
  into.desktop = global.desktop;
  into.keymap = global.keymap;
}

UIConfig LoadMergedUIConfig(const std::string& vault_path, const std::string& global_path) {
  UIConfig merged = LoadUIConfig(vault_path);
  struct stat st;
  // The existence test matters: LoadUIConfig gives defaults for a missing file, and copying those
  // would wipe the sections that the vault file does set.
  if (stat(global_path.c_str(), &st) == 0) TakeGlobalSections(merged, LoadUIConfig(global_path));
  return merged;
}

namespace {

base::Json Texts(const std::vector<std::string>& v) {
  // Starts from an explicit array, so an empty list comes out as [] and not as null.
  base::Json a = base::Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

base::Json Ints(const std::vector<int>& v) {
  base::Json a = base::Json::array();
  for (int i : v) a.push_back(i);
  return a;
}

base::Json LibJson(const AssetLibState& a) {
  return base::Json{{"last", a.last}, {"expanded", Texts(a.expanded)}};
}

}  // namespace

// Unlike the file form, this includes empty, zero and false values, so a reader finds nearly all
// keys present. The exceptions are keymap, layout and doc_view when empty and chat.ctrl_enter_send
// when unset; the logging section is not part of the output.
base::Json UIConfigToJson(const UIConfig& c) {
  base::Json j = base::Json::object();
  j["locale"] = c.locale;
  const auto& g = c.graph;
  j["graph"] = {{"days", g.days},           {"semantic", g.semantic}, {"merge", g.merge},
                {"gravity", g.gravity},     {"charge", g.charge},     {"max_nodes", g.max_nodes},
                {"hidden", Texts(g.hidden)}};
  const auto& a = c.appearance;
  j["appearance"] = {{"theme", a.theme},
                     {"font", a.font},
                     {"font_scale", a.font_scale},
                     {"toc", a.toc},
                     {"locate_on_select", a.locate_on_select},
                     {"editor_toolbar", a.editor_toolbar}};
  const auto& p = c.panes;
  j["panes"] = {{"sidebar", p.sidebar},
                {"ai", p.ai},
                {"toc", p.toc},
                {"wb_library", p.wb_library},
                {"raw_split", p.raw_split},
                {"sticky_archive", p.sticky_archive},
                {"vault_split", p.vault_split},
                {"vault_sidebar", p.vault_sidebar},
                {"vault_cloud", p.vault_cloud}};
  const auto& v = c.views;
  j["views"] = {{"wb_sections", v.wb_sections},
                {"wb_heights", v.wb_heights},
                {"mm_sections", v.mm_sections},
                {"mm_heights", v.mm_heights},
                {"sh_sections", v.sh_sections},
                {"sh_heights", v.sh_heights},
                {"wb_toolbar", v.wb_toolbar},
                {"sticky_layout", v.sticky_layout},
                {"sticky_archive_open", v.sticky_archive_open},
                {"text_search", v.text_search},
                {"text_search_tree", v.text_search_tree},
                {"doc_meta_collapsed", v.doc_meta_collapsed},
                {"recent_emoji", v.recent_emoji},
                {"recent_colors", v.recent_colors},
                {"recent_bg_colors", v.recent_bg_colors},
                {"vault_hint", v.vault_hint}};
  j["desktop"] = {{"open_vault_in_new_window", c.desktop.open_vault_in_new_window}};
  if (!c.keymap.empty()) {
    base::Json k = base::Json::object();
    for (const auto& [key, value] : c.keymap) k[key] = value;
    j["keymap"] = std::move(k);
  }
  j["last_view"] = {{"edit_path", c.last_view.edit_path}, {"file", c.last_view.file}};
  if (!c.layout.empty()) j["layout"] = c.layout;
  base::Json chat = {{"open", c.chat.open},
                     {"conversation_id", c.chat.conversation_id},
                     {"doc", c.chat.doc},
                     {"model", c.chat.model}};
  // Added only when set, so a reader can tell "not chosen" from false.
  if (c.chat.ctrl_enter_send) chat["ctrl_enter_send"] = *c.chat.ctrl_enter_send;
  j["chat"] = std::move(chat);
  const auto& sb = c.sidebar;
  j["sidebar"] = {{"expanded", Texts(sb.expanded)}, {"view", sb.view},
                  {"visible", sb.visible},          {"sections", sb.sections},
                  {"section_vis", sb.section_vis},  {"section_heights", sb.section_heights},
                  {"activity_bar", sb.activity_bar}};
  const auto& st = c.sticky;
  j["sticky"] = {{"toolbar", st.toolbar},
                 {"lists", Texts(st.lists)},
                 {"list_order", Texts(st.list_order)},
                 {"active", st.active}};
  // Starts from the library's object and adds to it, which gives the same flat layout as the file.
  base::Json wb = LibJson(c.whiteboard.lib);
  wb["sidebar_open"] = c.whiteboard.sidebar_open;
  wb["shapes_dock"] = c.whiteboard.shapes_dock;
  j["whiteboard"] = std::move(wb);
  j["mindmap"] = LibJson(c.mindmap);
  j["sheet"] = LibJson(c.sheet);
  const auto& w = c.window;
  j["window"] = {
      {"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height}, {"maximised", w.maximised}};
  if (!c.doc_view.empty()) {
    base::Json dv = base::Json::object();
    for (const auto& [path, d] : c.doc_view) {
      // An entry here carries all its members, including those that Encode leaves out of the file.
      dv[path] = {{"heading_folded", Texts(d.heading_folded)},
                  {"toc_folded", Texts(d.toc_folded)},
                  {"raw", d.raw},
                  {"wide", d.wide},
                  {"folded", Ints(d.folded)},
                  {"wrapped", Ints(d.wrapped)},
                  {"hidden_line_numbers", Ints(d.hidden_line_numbers)}};
    }
    j["doc_view"] = std::move(dv);
  }
  return j;
}

// The functions here do not take this lock themselves. A caller that loads, changes and saves has
// to hold it across all three steps, or a concurrent save can be lost.
base::RWLock& UIConfigLock() {
  static base::RWLock* lock = new base::RWLock();  // never destroyed: handlers run until exit
  return *lock;
}

base::Seam<UIConfigPathTable>& UIConfigPaths() {
  // The table holds functions and not strings, so a path is worked out when its function is called
  // and follows a vault root set after the table was built.
  static auto* seam = new base::Seam<UIConfigPathTable>(UIConfigPathTable{
      .global = [] { return base::UIConfigPath(); },
      // No vault, no vault file: never a name relative to the working folder.
      .vault = [] { return vault::VaultRoot().empty() ? "" : vault::VaultUIConfigPath(); },
  });
  return *seam;
}

// Takes the locale from the global file alone, in line with TakeGlobalSections, where the global
// locale replaces the vault's. It goes through the cache, so repeated calls do not decode an
// unchanged file again.
localize::Request LocaleRequest(std::string accept_language) {
  return {LoadUIConfig(base::UIConfigPath()).locale, std::move(accept_language)};
}

}  // namespace tolv::models
