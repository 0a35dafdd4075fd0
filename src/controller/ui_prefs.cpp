/*
 * Reads and saves the UI preferences, which live in a global file and a file per vault and are
 * sent to the client merged. A save passes through two stages: decoding checks JSON types and
 * fills one optional per section, then the apply functions check the values and write them into
 * the record loaded from disk. Sections that were not sent stay as stored. The handlers hold the
 * shared preference lock from loading to saving, so that two saves cannot overwrite each other's
 * changes, and global sections are saved before vault sections.
 */
#include "controller/ui_prefs.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <set>

#include "base/json_util.h"
#include "base/scoped_release.h"
#include "base/text_format.h"
#include "controller/api.h"
#include "logging/log.h"
#include "service/chat_link.h"
#include "vault/rel_path.h"

namespace tolv::controller {
namespace internal {
namespace {

// ---- decoding the body ----------------------------------------------------------------------

// Reads the fields of one body object. A field absent or null leaves its target alone; a
// value of another type marks the whole body as malformed.
class Fields {
 public:
  // Keeps references to the object and to the caller's flag, so it must not outlive either. The
  // flag is shared by all sections of a body and is set to false but not back to true.
  Fields(const base::Json& object, bool& ok) : j_(object), ok_(ok) {}

  void Text(const char* key, std::string& out) {
    if (const base::Json* v = Find(key)) Check(ReadText(*v, out));
  }
  // The overloads for optional targets engage them when the key is present, so the apply step can
  // tell a field that was not sent from one sent empty. A failed read engages the target too, but
  // by then the whole body is refused.
  void Text(const char* key, std::optional<std::string>& out) {
    if (const base::Json* v = Find(key)) Check(ReadText(*v, out.emplace()));
  }
  void Bool(const char* key, bool& out) {
    if (const base::Json* v = Find(key)) Check(ReadBool(*v, out));
  }
  void Bool(const char* key, std::optional<bool>& out) {
    if (const base::Json* v = Find(key)) Check(ReadBool(*v, out.emplace()));
  }
  void Int(const char* key, int64_t& out) {
    if (const base::Json* v = Find(key)) Check(ReadInt(*v, out));
  }
  void Real(const char* key, double& out) {
    if (const base::Json* v = Find(key)) {
      // Integers pass as well, so 1 is read as 1.0.
      Check(v->is_number());
      if (v->is_number()) out = v->get<double>();
    }
  }
  template <typename T>
  void List(const char* key, std::vector<T>& out) {
    if (const base::Json* v = Find(key)) Check(ReadList(*v, out));
  }
  template <typename T>
  void List(const char* key, std::optional<std::vector<T>>& out) {
    if (const base::Json* v = Find(key)) Check(ReadList(*v, out.emplace()));
  }

 private:
  const base::Json* Find(const char* key) const {
    auto it = j_.find(key);
    return it == j_.end() || it->is_null() ? nullptr : &*it;
  }
  void Check(bool good) {
    if (!good) ok_ = false;
  }
  static bool ReadText(const base::Json& v, std::string& out) {
    // Find already filters out null fields, so this branch serves list elements: [null, "a"] is
    // read as ["", "a"].
    if (v.is_null()) return out.clear(), true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  }
  static bool ReadBool(const base::Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  }
  static bool ReadInt(const base::Json& v, int64_t& out) {
    // As in ReadText, null gets here from a list element and counts as 0.
    if (v.is_null()) return out = 0, true;
    return base::JsonInt64(v, out);
  }
  // The two overloads let ReadList choose the reader by its element type.
  static bool ReadItem(const base::Json& v, std::string& out) { return ReadText(v, out); }
  static bool ReadItem(const base::Json& v, int64_t& out) { return ReadInt(v, out); }
  template <typename T>
  static bool ReadList(const base::Json& v, std::vector<T>& out) {
    if (!v.is_array()) return false;
    // Replaces earlier content. A bad element stops the loop with the list half filled, which does
    // no harm because the false result refuses the body.
    out.clear();
    for (const auto& e : v)
      if (!ReadItem(e, out.emplace_back())) return false;
    return true;
  }

  const base::Json& j_;
  bool& ok_;
};

// Decodes the section `key` of `body` with `fill`; a section that is not an object fails.
template <typename T, typename F>
void Section(const base::Json& body, const char* key, std::optional<T>& out, bool& ok, F&& fill) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return;
  if (!it->is_object()) {
    ok = false;
    return;
  }
  Fields f(*it, ok);
  // The section starts from its default values, so fields left out hold defaults and not the
  // stored values. Even an empty object counts as sent: {"appearance": {}} reaches
  // ApplyAppearance.
  fill(f, out.emplace());
}

void TextSection(const base::Json& body, const char* key, std::optional<std::string>& out,
                 bool& ok) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return;
  if (!it->is_string()) {
    ok = false;
    return;
  }
  // An empty string still engages the target; for `layout` that is how the stored value is
  // cleared.
  out = it->get<std::string>();
}

// Shared by the whiteboard, mindmap and sheet sections. ApplyWhiteboard is the one that uses
// `sidebar_open` and `shapes_dock`; for the other two they are decoded and then ignored.
void FillLib(Fields& f, LibBody& b) {
  f.Text("last", b.last);
  f.List("expanded", b.expanded);
  f.Text("sidebar_open", b.sidebar_open);
  f.Text("shapes_dock", b.shapes_dock);
}

// ---- the shared tests -----------------------------------------------------------------------

constexpr std::string_view kBlank = " \t\r\n\v\f";

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlank);
  // A text of blanks alone has no first character to keep and would break the length sum below.
  // For " a b" the sum is 3 - 1 + 1 = 3.
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(kBlank) - b + 1));
}

bool IsSwitch(std::string_view s) { return s == "on" || s == "off"; }

bool IsJsonText(std::string_view s) {
  // The size in bytes is tested first, so an oversized text is not parsed. Parsing is the whole
  // test: the shape of the value is not looked at.
  return !s.empty() && s.size() <= 4096 && base::ParseJson(s).has_value();
}

// The cleaned vault-relative form of `s`, or nullopt when the vault check refuses it.
std::optional<std::string> SafePath(std::string_view s) {
  auto rel = vault::RelPath::Parse(s);
  if (!rel) return std::nullopt;
  return rel->Str();
}

std::string SafePathOrEmpty(std::string_view s) { return SafePath(s).value_or(""); }

std::vector<std::string> SafePaths(const std::vector<std::string>& in, size_t limit) {
  std::vector<std::string> out;
  for (const auto& p : in) {
    // The limit counts the paths kept, so refused ones use up no place. Duplicates are not
    // removed.
    if (out.size() >= limit) break;
    if (auto clean = SafePath(p)) out.push_back(*std::move(clean));
  }
  return out;
}

// The trimmed text when it reads as a number within [lo, hi].
std::optional<std::string> NumberWithin(std::string_view s, double lo, double hi) {
  std::string t = Trim(s);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number must use up the whole text, so "0.5x" is refused. The range test is written as a
  // negation because from_chars also reads "nan", for which every comparison is false.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !(v >= lo && v <= hi))
    return std::nullopt;
  // Returns the text and not the parsed number, so "0.50" is stored as it was typed.
  return t;
}

// A number outside the range is not clamped: "0.95" within 0.3 to 0.9 becomes "auto".
std::string NumberOrAuto(std::string_view s, double lo, double hi) {
  return NumberWithin(s, lo, hi).value_or("auto");
}

// The first `n` code points of `s` (a byte that does not start a character counts with the
// character before it).
std::string CutCodePoints(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a cut falls in front of
    // a byte that starts a character. With n = 1, "é1" is the bytes C3 A9 31: C3 is counted, A9
    // skipped, and the cut comes at 31, leaving "é".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count++ == n) return std::string(s.substr(0, i));
  }
  return std::string(s);
}

template <typename T, size_t N>
bool Member(const std::array<T, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

constexpr std::array<std::string_view, 11> kThemeNames = {
    "light", "dark", "catppuccin", "nord",       "rosepine", "primary",
    "latte", "dawn", "sakura",     "fairyfloss", "waterleaf"};
constexpr std::array<std::string_view, 4> kFontNames = {"auto", "system", "wenkai", "kuaile"};
constexpr std::array<std::string_view, 6> kSidebarViewNames = {"explorer", "search", "whiteboard",
                                                               "mindmap",  "sheet",  "favorites"};
// ApplyGraph stores the hidden kinds in this order, whatever order the body had.
constexpr std::array<std::string_view, 4> kGraphHideableKinds = {"ref", "cotag", "sem", "co"};

constexpr size_t kMaxExpanded = 2000;
constexpr size_t kMaxDocViews = 2000;
constexpr size_t kMaxKeymap = 200;
// In bytes, for the key and the value alike, while kStickyNameChars counts code points.
constexpr size_t kMaxKeymapText = 64;
constexpr size_t kMaxStickyNames = 200;
constexpr size_t kStickyNameChars = 80;
// 200 * 1024 bytes, far above the 4096 that IsJsonText allows, so ApplyVaultSections tests the
// layout without that helper.
constexpr size_t kMaxLayoutBytes = 204800;

// ---- global sections ------------------------------------------------------------------------

void ApplyAppearance(const AppearanceBody& b, models::AppearancePrefs& a) {
  // The section is replaced as a whole: an unknown name is stored as "" and a scale out of range,
  // such as 1.3, as 0. The old value is not kept, unlike in ApplyPanes and ApplyViews.
  a.theme = Member(kThemeNames, b.theme) ? b.theme : "";
  a.font = Member(kFontNames, b.font) ? b.font : "";
  a.font_scale = b.font_scale >= 0.85 && b.font_scale <= 1.25 ? b.font_scale : 0;
  a.toc = IsSwitch(b.toc) ? b.toc : "";
  a.locate_on_select = b.locate_on_select;
  a.editor_toolbar = IsSwitch(b.editor_toolbar) ? b.editor_toolbar : "";
}

void Clamp(int64_t v, int64_t lo, int64_t hi, int& out) {
  // Zero or less, which includes a field that was not sent, keeps the stored size. For the sidebar
  // pane 100 becomes 180 and 900 becomes 560. Clamping happens in 64 bits before the cast, so a
  // huge value cannot wrap around.
  if (v > 0) out = static_cast<int>(std::clamp(v, lo, hi));
}
void Clamp(double v, double lo, double hi, double& out) {
  if (v > 0) out = std::clamp(v, lo, hi);
}

void ApplyPanes(const PanesBody& b, models::PanePrefs& p) {
  Clamp(b.sidebar, 180, 560, p.sidebar);
  Clamp(b.ai, 370, 760, p.ai);
  Clamp(b.toc, 160, 520, p.toc);
  Clamp(b.wb_library, 240, 560, p.wb_library);
  Clamp(b.raw_split, 20.0, 80.0, p.raw_split);
  Clamp(b.sticky_archive, 72, 2000, p.sticky_archive);
  Clamp(b.vault_split, 20.0, 80.0, p.vault_split);
  Clamp(b.vault_sidebar, 160, 16384, p.vault_sidebar);
  Clamp(b.vault_cloud, 160, 16384, p.vault_cloud);
}

// A field that was not sent arrives as "", fails its test and leaves the stored value alone. For
// the same reason a view value cannot be cleared by sending an empty string.
void ApplyViews(const models::ViewPrefs& b, models::ViewPrefs& v) {
  auto json = [](const std::string& in, std::string& out) {
    if (IsJsonText(in)) out = in;
  };
  auto sw = [](const std::string& in, std::string& out) {
    if (IsSwitch(in)) out = in;
  };
  json(b.wb_sections, v.wb_sections);
  json(b.wb_heights, v.wb_heights);
  json(b.mm_sections, v.mm_sections);
  json(b.mm_heights, v.mm_heights);
  json(b.sh_sections, v.sh_sections);
  json(b.sh_heights, v.sh_heights);
  sw(b.wb_toolbar, v.wb_toolbar);
  if (b.sticky_layout == "free" || b.sticky_layout == "grid") v.sticky_layout = b.sticky_layout;
  sw(b.sticky_archive_open, v.sticky_archive_open);
  json(b.text_search, v.text_search);
  sw(b.text_search_tree, v.text_search_tree);
  sw(b.doc_meta_collapsed, v.doc_meta_collapsed);
  json(b.recent_emoji, v.recent_emoji);
  json(b.recent_colors, v.recent_colors);
  json(b.recent_bg_colors, v.recent_bg_colors);
  sw(b.vault_hint, v.vault_hint);
}

std::map<std::string, std::string> CleanKeymap(
    const std::vector<std::pair<std::string, std::string>>& body) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : body) {
    // The result replaces the whole stored keymap, so a binding missing from the body is gone
    // after the save. Once the limit is reached the remaining entries are ignored.
    if (out.size() >= kMaxKeymap) break;
    std::string key = Trim(k), value = Trim(v);
    // An entry sent as null was decoded to an empty value and is dropped here. Lengths are
    // measured after trimming.
    if (key.empty() || value.empty() || key.size() > kMaxKeymapText ||
        value.size() > kMaxKeymapText)
      continue;
    // Two keys that are equal after trimming share one entry, and the later one wins.
    out[key] = value;
  }
  return out;
}

// ---- vault sections -------------------------------------------------------------------------

void ApplyGraph(const GraphBody& b, models::GraphPrefs& g) {
  // Replaces all graph settings. A count out of range becomes 0 instead of being moved to the
  // nearest limit.
  g.days = b.days >= 7 && b.days <= 365 ? static_cast<int>(b.days) : 0;
  g.semantic = NumberOrAuto(b.semantic, 0.3, 0.9);
  // `merge` is the one setting here that may also be "off"; "off" does not read as a number and
  // would otherwise turn into "auto".
  g.merge = Trim(b.merge) == "off" ? "off" : NumberOrAuto(b.merge, 0.8, 0.98);
  g.gravity = NumberOrAuto(b.gravity, 0, 1);
  g.charge = NumberOrAuto(b.charge, -2000, 0);
  g.max_nodes = b.max_nodes >= 10 && b.max_nodes <= 2000 ? static_cast<int>(b.max_nodes) : 0;
  g.hidden.clear();
  // Going through the known kinds and looking each one up drops unknown names and duplicates and
  // fixes the order: ["co", "ref", "co", "x"] is stored as ["ref", "co"].
  std::set<std::string> present;
  for (const auto& h : b.hidden) present.insert(Trim(h));
  for (auto kind : kGraphHideableKinds)
    if (present.contains(std::string(kind))) g.hidden.emplace_back(kind);
}

void ApplyChat(const ChatBody& b, models::ChatState& c) {
  c.open = b.open;
  c.conversation_id = b.conversation_id > 0 ? b.conversation_id : 0;
  c.doc = SafePathOrEmpty(b.doc);
  std::string model = Trim(b.model);
  // "auto" is stored as the empty string, and so is a name of more than 100 bytes.
  c.model = model == "auto" || model.size() > 100 ? "" : model;
  c.ctrl_enter_send = b.ctrl_enter_send;
}

void ApplySidebar(const models::SidebarState& b, models::SidebarState& s) {
  s.view = Member(kSidebarViewNames, b.view) ? b.view : "";
  s.visible = IsSwitch(b.visible) ? b.visible : "";
  s.expanded = SafePaths(b.expanded, kMaxExpanded);
  // Here a text that is not valid JSON clears the stored value, while ApplyViews would keep it.
  // The section is replaced as a whole.
  auto json = [](const std::string& in) { return IsJsonText(in) ? in : std::string(); };
  s.sections = json(b.sections);
  s.section_vis = json(b.section_vis);
  s.section_heights = json(b.section_heights);
  s.activity_bar = json(b.activity_bar);
}

std::vector<std::string> CleanStickyNames(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& name : in) {
    if (out.size() >= kMaxStickyNames) break;
    // Trimmed before the cut, so leading blanks do not count towards the 80 characters. Duplicates
    // are looked for after the cut: two long names with the same first 80 characters become one.
    std::string clean = CutCodePoints(Trim(name), kStickyNameChars);
    if (clean.empty() || !seen.insert(clean).second) continue;
    out.push_back(std::move(clean));
  }
  return out;
}

void ApplySticky(const StickyBody& b, models::StickyState& s) {
  // Sticky fields are updated one at a time. An empty array for `lists` empties the stored list,
  // while a missing key leaves it, and a blank `active` keeps the old name.
  if (IsSwitch(b.toolbar)) s.toolbar = b.toolbar;
  if (b.lists) s.lists = CleanStickyNames(*b.lists);
  if (b.list_order) s.list_order = CleanStickyNames(*b.list_order);
  std::string active = Trim(b.active);
  if (!active.empty()) s.active = CutCodePoints(active, kStickyNameChars);
}

void ApplyLib(const LibBody& b, models::AssetLibState& lib) {
  // A field that was sent but refused by the vault check clears the stored path; a field that was
  // not sent keeps it.
  if (b.last) lib.last = SafePathOrEmpty(*b.last);
  if (b.expanded) lib.expanded = SafePaths(*b.expanded, kMaxExpanded);
}

void ApplyWhiteboard(const LibBody& b, models::WhiteboardState& w) {
  ApplyLib(b, w.lib);
  auto json = [](const std::string& in) { return IsJsonText(in) ? in : std::string(); };
  // As in ApplyLib, invalid text clears the stored value and a missing field keeps it.
  if (b.sidebar_open) w.sidebar_open = json(*b.sidebar_open);
  if (b.shapes_dock) w.shapes_dock = json(*b.shapes_dock);
}

// Code-block positions: distinct values in [0, 200), body order.
std::vector<int> IndexList(const std::vector<int64_t>& in) {
  std::vector<int> out;
  for (int64_t v : in) {
    if (out.size() >= 200) break;
    // The range is tested on the 64-bit value, before the cast. [5, -1, 5, 200, 3] gives [5, 3].
    // The linear search stays short because at most 200 distinct values can pass.
    if (v < 0 || v >= 200 || std::find(out.begin(), out.end(), v) != out.end()) continue;
    out.push_back(static_cast<int>(v));
  }
  return out;
}

// Heading or outline keys: distinct texts of 1 to 4096 bytes, body order, at most 1000.
std::vector<std::string> KeyList(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& k : in) {
    if (out.size() >= 1000) break;
    // Keys are kept byte for byte, without trimming, so " a" and "a" are two keys.
    if (k.empty() || k.size() > 4096 || !seen.insert(k).second) continue;
    out.push_back(k);
  }
  return out;
}

// Sets one field of the view record of `path`; see the map's limit and the empty-record rule.
template <typename F>
void UpsertDocView(models::UIConfig& c, std::string_view path, F&& set) {
  auto key = SafePath(path);
  if (!key) return;
  auto it = c.doc_view.find(*key);
  // `set` works on a copy, which lets the result be compared with an empty record before the map
  // is changed.
  models::DocViewPrefs record = it == c.doc_view.end() ? models::DocViewPrefs{} : it->second;
  set(record);
  // A record equal to the defaults is not stored. Unfolding the last block of a document that had
  // no other view state removes its entry and frees a place under the limit.
  if (record == models::DocViewPrefs{}) {
    if (it != c.doc_view.end()) c.doc_view.erase(it);
    return;
  }
  // A new document beyond the limit is dropped quietly: the view state is a convenience.
  if (it == c.doc_view.end() && c.doc_view.size() >= kMaxDocViews) return;
  // A document that already has an entry can still be changed when the map is full.
  c.doc_view[*key] = std::move(record);
}

}  // namespace

// Must name each section that ApplyGlobalSections handles: SaveUIConfig skips the global file when
// this is false, so a section left out here would be lost when sent alone.
bool UIConfigBody::HasGlobal() const {
  return appearance || locale || panes || views || desktop || keymap;
}

// The same rule ties this list to ApplyVaultSections.
bool UIConfigBody::HasVault() const {
  return graph || last_view || layout || chat || sidebar || sticky || whiteboard || mindmap ||
         sheet || doc_view || doc_folds || doc_heading_folds || doc_toc_folds || doc_wraps ||
         doc_line_numbers;
}

// Checks types but not values. A wrong type anywhere in the known fields gives nullopt for the
// whole body, while unknown keys are ignored.
std::optional<UIConfigBody> DecodeUIConfigBody(const base::Json& j) {
  if (!j.is_object()) return std::nullopt;
  bool ok = true;
  UIConfigBody b;
  Section(j, "appearance", b.appearance, ok, [](Fields& f, AppearanceBody& a) {
    f.Text("theme", a.theme);
    f.Text("font", a.font);
    f.Real("font_scale", a.font_scale);
    f.Text("toc", a.toc);
    f.Bool("locate_on_select", a.locate_on_select);
    f.Text("editor_toolbar", a.editor_toolbar);
  });
  TextSection(j, "locale", b.locale, ok);
  Section(j, "panes", b.panes, ok, [](Fields& f, PanesBody& p) {
    f.Int("sidebar", p.sidebar);
    f.Int("ai", p.ai);
    f.Int("toc", p.toc);
    f.Int("wb_library", p.wb_library);
    f.Real("raw_split", p.raw_split);
    f.Int("sticky_archive", p.sticky_archive);
    f.Real("vault_split", p.vault_split);
    f.Int("vault_sidebar", p.vault_sidebar);
    f.Int("vault_cloud", p.vault_cloud);
  });
  Section(j, "views", b.views, ok, [](Fields& f, models::ViewPrefs& v) {
    f.Text("wb_sections", v.wb_sections);
    f.Text("wb_heights", v.wb_heights);
    f.Text("mm_sections", v.mm_sections);
    f.Text("mm_heights", v.mm_heights);
    f.Text("sh_sections", v.sh_sections);
    f.Text("sh_heights", v.sh_heights);
    f.Text("wb_toolbar", v.wb_toolbar);
    f.Text("sticky_layout", v.sticky_layout);
    f.Text("sticky_archive_open", v.sticky_archive_open);
    f.Text("text_search", v.text_search);
    f.Text("text_search_tree", v.text_search_tree);
    f.Text("doc_meta_collapsed", v.doc_meta_collapsed);
    f.Text("recent_emoji", v.recent_emoji);
    f.Text("recent_colors", v.recent_colors);
    f.Text("recent_bg_colors", v.recent_bg_colors);
    f.Text("vault_hint", v.vault_hint);
  });
  Section(j, "desktop", b.desktop, ok, [](Fields& f, models::DesktopPrefs& d) {
    f.Bool("open_vault_in_new_window", d.open_vault_in_new_window);
  });
  // The keys of the keymap are free text, so it is read by hand and not through Fields. Pairs are
  // collected in the object's order, which decides the winner when CleanKeymap trims two keys to
  // the same text.
  if (auto it = j.find("keymap"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    auto& km = b.keymap.emplace();
    for (auto e = it->begin(); e != it->end(); ++e) {
      if (e->is_null()) {
        km.emplace_back(e.key(), "");
        continue;
      }
      if (!e->is_string()) return std::nullopt;
      km.emplace_back(e.key(), e->get<std::string>());
    }
  }

  Section(j, "graph", b.graph, ok, [](Fields& f, GraphBody& g) {
    f.Int("days", g.days);
    f.Text("semantic", g.semantic);
    f.Text("merge", g.merge);
    f.Text("gravity", g.gravity);
    f.Text("charge", g.charge);
    f.Int("max_nodes", g.max_nodes);
    f.List("hidden", g.hidden);
  });
  Section(j, "last_view", b.last_view, ok, [](Fields& f, models::LastView& l) {
    f.Text("edit_path", l.edit_path);
    f.Text("file", l.file);
  });
  TextSection(j, "layout", b.layout, ok);
  Section(j, "chat", b.chat, ok, [](Fields& f, ChatBody& c) {
    f.Bool("open", c.open);
    f.Int("conversation_id", c.conversation_id);
    f.Text("doc", c.doc);
    f.Text("model", c.model);
    f.Bool("ctrl_enter_send", c.ctrl_enter_send);
  });
  Section(j, "sidebar", b.sidebar, ok, [](Fields& f, models::SidebarState& s) {
    f.List("expanded", s.expanded);
    f.Text("view", s.view);
    f.Text("visible", s.visible);
    f.Text("sections", s.sections);
    f.Text("section_vis", s.section_vis);
    f.Text("section_heights", s.section_heights);
    f.Text("activity_bar", s.activity_bar);
  });
  Section(j, "sticky", b.sticky, ok, [](Fields& f, StickyBody& s) {
    f.Text("toolbar", s.toolbar);
    f.List("lists", s.lists);
    f.List("list_order", s.list_order);
    f.Text("active", s.active);
  });
  Section(j, "whiteboard", b.whiteboard, ok, FillLib);
  Section(j, "mindmap", b.mindmap, ok, FillLib);
  Section(j, "sheet", b.sheet, ok, FillLib);
  Section(j, "doc_view", b.doc_view, ok, [](Fields& f, DocViewBody& d) {
    f.Text("path", d.path);
    f.Bool("raw", d.raw);
    f.Bool("wide", d.wide);
  });
  // These five sections share one shape, a path and a list whose key differs. The type of `values`
  // picks the List overload, so positions are read as integers and heading keys as texts.
  auto list = [&](const char* key, const char* field, auto& out) {
    Section(j, key, out, ok, [field](Fields& f, auto& d) {
      f.Text("path", d.path);
      f.List(field, d.values);
    });
  };
  list("doc_folds", "folded", b.doc_folds);
  list("doc_heading_folds", "folded", b.doc_heading_folds);
  list("doc_toc_folds", "folded", b.doc_toc_folds);
  list("doc_wraps", "wrapped", b.doc_wraps);
  list("doc_line_numbers", "hidden", b.doc_line_numbers);
  // Tested once at the end, so a single bad field refuses the body before anything has been
  // applied.
  if (!ok) return std::nullopt;
  return b;
}

bool ApplyGlobalSections(const UIConfigBody& b, models::UIConfig& c) {
  if (b.appearance) ApplyAppearance(*b.appearance, c.appearance);
  if (b.locale) {
    // Appearance may already have been changed in `c` when this returns false, so the caller has
    // to discard the record and not save it.
    if (*b.locale != "zh-CN" && *b.locale != "en-US") return false;
    c.locale = *b.locale;
  }
  if (b.panes) ApplyPanes(*b.panes, c.panes);
  if (b.views) ApplyViews(*b.views, c.views);
  if (b.desktop) c.desktop = *b.desktop;
  if (b.keymap) c.keymap = CleanKeymap(*b.keymap);
  return true;
}

void ApplyVaultSections(const UIConfigBody& b, models::UIConfig& c) {
  if (b.graph) ApplyGraph(*b.graph, c.graph);
  // Both paths are replaced together, and one that is missing or refused is stored as empty.
  if (b.last_view)
    c.last_view = {SafePathOrEmpty(b.last_view->edit_path), SafePathOrEmpty(b.last_view->file)};
  if (b.layout) {
    // Length comes before parsing, so an oversized layout is not parsed. A layout that fails any
    // of the three tests clears the stored one.
    bool keep = !b.layout->empty() && b.layout->size() <= kMaxLayoutBytes &&
                base::ParseJson(*b.layout).has_value();
    c.layout = keep ? *b.layout : "";
  }
  if (b.chat) ApplyChat(*b.chat, c.chat);
  if (b.sidebar) ApplySidebar(*b.sidebar, c.sidebar);
  if (b.sticky) ApplySticky(*b.sticky, c.sticky);
  if (b.whiteboard) ApplyWhiteboard(*b.whiteboard, c.whiteboard);
  if (b.mindmap) ApplyLib(*b.mindmap, c.mindmap);
  if (b.sheet) ApplyLib(*b.sheet, c.sheet);
  // Each document section makes its own update under its own path. Sections naming the same
  // document add up, because each one starts from the record the one before it left.
  if (b.doc_view)
    UpsertDocView(c, b.doc_view->path, [&](models::DocViewPrefs& d) {
      d.raw = b.doc_view->raw;
      d.wide = b.doc_view->wide;
    });
  if (b.doc_folds)
    UpsertDocView(c, b.doc_folds->path,
                  [&](models::DocViewPrefs& d) { d.folded = IndexList(b.doc_folds->values); });
  if (b.doc_heading_folds)
    UpsertDocView(c, b.doc_heading_folds->path, [&](models::DocViewPrefs& d) {
      d.heading_folded = KeyList(b.doc_heading_folds->values);
    });
  if (b.doc_toc_folds)
    UpsertDocView(c, b.doc_toc_folds->path, [&](models::DocViewPrefs& d) {
      d.toc_folded = KeyList(b.doc_toc_folds->values);
    });
  if (b.doc_line_numbers)
    UpsertDocView(c, b.doc_line_numbers->path, [&](models::DocViewPrefs& d) {
      d.hidden_line_numbers = IndexList(b.doc_line_numbers->values);
    });
  if (b.doc_wraps)
    UpsertDocView(c, b.doc_wraps->path,
                  [&](models::DocViewPrefs& d) { d.wrapped = IndexList(b.doc_wraps->values); });
}

}  // namespace internal

namespace {

using MenuHook = std::function<void(const std::string&)>;

std::atomic<std::shared_ptr<const MenuHook>>& MenuHookSlot() {
  // The pointer is swapped atomically, so the hook can be replaced while requests run. The slot
  // itself is not destroyed at exit.
  static auto* slot = new std::atomic<std::shared_ptr<const MenuHook>>();
  return *slot;
}

void RelocalizeMenu(const std::string& locale) {
  // The loaded shared pointer keeps the function alive during the call even if it is replaced
  // meanwhile. Both callers hold the write lock on the preference files here, so the hook must not
  // take that lock.
  if (auto hook = MenuHookSlot().load(); hook && *hook) (*hook)(locale);
}

bool FileExists(const std::string& path) {
  struct stat st;
  // Any stat failure counts as a missing file, not just an absent entry. Links are followed.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The global record to change: the global file, or, before the first global save, the defaults
// with the appearance that the vault file had.
models::UIConfig LoadGlobalForSave(const models::UIConfigPathTable& paths) {
  std::string global = paths.global();
  // Once the global file exists, the appearance in the vault file no longer plays a part in
  // saving.
  if (FileExists(global)) return models::LoadUIConfig(global);
  models::UIConfig fresh;
  std::string vault = paths.vault();
  // Without this the first global save, say of a new locale, would write default looks to the
  // global file and drop the ones the user had in the vault. Other vault values are not carried
  // over.
  if (!vault.empty()) fresh.appearance = models::LoadUIConfig(vault).appearance;
  return fresh;
}

models::UIConfig Merged(const models::UIConfigPathTable& paths) {
  // Takes no lock, so the caller must hold the preference lock for reading or writing.
  return models::LoadMergedUIConfig(paths.vault(), paths.global());
}

base::ScopedRelease WriteLocked() {
  // The lock is held for as long as the returned object lives. It has to be kept in a named
  // variable; a discarded result would unlock at the end of the statement.
  models::UIConfigLock().Lock();
  return base::ScopedRelease([] { models::UIConfigLock().Unlock(); });
}

constexpr const char* kUnsupportedLocale = "Unsupported locale";

}  // namespace

void SetMenuRelocalizeHook(std::function<void(const std::string& locale)> hook) {
  // An empty function is stored as a null pointer, which switches the menu update off.
  MenuHookSlot().store(hook ? std::make_shared<const MenuHook>(std::move(hook)) : nullptr);
}

http::HandlerFunc GetUIConfig(const FrontHooks* /*hooks*/) {
  return [](http::Ctx& c) {
    auto paths = models::UIConfigPaths().Get();
    models::UIConfig merged;
    {
      // Reading both files under one lock keeps a save from falling between them. The block ends
      // before the link check and the reply, which do not need the lock.
      models::UIConfigLock().RLock();
      base::ScopedRelease unlock([] { models::UIConfigLock().RUnlock(); });
      merged = Merged(*paths);
    }
    if (!merged.chat.doc.empty() && !service::ChatLinkExists(merged.chat.doc)) {
      LOG_WARN("[uiconfig] dropping linked doc missing from this vault: {}",
               base::PathKey(merged.chat.doc));
      // Cleared in the reply alone; the stored preference keeps the link.
      merged.chat.doc.clear();
    }
    c.JsonReply(200, models::UIConfigToJson(merged));
  };
}

http::HandlerFunc SaveUIConfig(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    // The largest section (a layout) is 200 KB: a body far above that is no save.
    std::optional<internal::UIConfigBody> body;
    // The size is tested before parsing. A body that is too large, is not JSON or has a wrong type
    // leaves `body` empty and ends in the same 400.
    if (c.req.body.size <= kDefaultBodyLimit) {
      if (auto parsed = base::ParseJson(c.req.body.View()))
        body = internal::DecodeUIConfigBody(*parsed);
    }
    if (!body) return ReplyError(c, *hooks, 400, "api.error.invalid_request_3e64ed");

    auto paths = models::UIConfigPaths().Get();
    // Taken before the files are loaded and held until the handler returns, which covers loading,
    // changing, saving and the merged reply as one step.
    base::ScopedRelease unlock = WriteLocked();
    if (body->HasGlobal()) {
      models::UIConfig global = LoadGlobalForSave(*paths);
      // Nothing has been written yet, so an unsupported locale leaves both files untouched,
      // including any vault sections in the same body.
      if (!internal::ApplyGlobalSections(*body, global))
        return ReplyErrorText(c, 400, kUnsupportedLocale);
      if (Status st = models::SaveUIConfig(paths->global(), global); !st) {
        LOG_WARN("[uiconfig] save global preferences: {}", base::QuoteText(st.error().message()));
        return ReplyError(c, *hooks, 500, "api.error.could_not_save_settings_83498c");
      }
      // Runs after the save succeeded, so the menu does not switch to a language that was not
      // stored.
      if (body->locale) RelocalizeMenu(global.locale);
    }
    // Global sections of the same body are on disk by now, and a failure below does not undo them.
    if (body->HasVault()) {
      std::string vault_path = paths->vault();
      models::UIConfig vault = models::LoadUIConfig(vault_path);
      internal::ApplyVaultSections(*body, vault);
      Status st = Ok();
      // Without an open vault the path is empty and the save is refused. A body with global
      // sections alone does not get here.
      if (vault_path.empty())
        st = Fail(Error("no vault is open"));
      else
        st = models::SaveUIConfig(vault_path, vault);
      if (!st) {
        LOG_WARN("[uiconfig] save vault preferences: {}", base::QuoteText(st.error().message()));
        return ReplyError(c, *hooks, 500, "api.error.could_not_save_settings_83498c");
      }
    }
    // Read again from the files, so the client gets the cleaned and clamped values and not the
    // ones it sent.
    c.JsonReply(200, models::UIConfigToJson(Merged(*paths)));
  };
}

http::HandlerFunc SaveLocale(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string locale;
    // A missing locale stays empty and gets the same answer as an unsupported one.
    if (!DecodeBody(c.req, {{"locale", &locale}}) || (locale != "zh-CN" && locale != "en-US"))
      return ReplyErrorText(c, 400, kUnsupportedLocale);
    auto paths = models::UIConfigPaths().Get();
    base::ScopedRelease unlock = WriteLocked();
    // The whole record is loaded although one field changes, because the save writes all of it.
    models::UIConfig global = LoadGlobalForSave(*paths);
    std::string from = global.locale;
    global.locale = locale;
    if (Status st = models::SaveUIConfig(paths->global(), global); !st) {
      LOG_WARN("[locale] could not save preference (locale={}): {}", locale,
               base::QuoteText(st.error().message()));
      return ReplyError(c, *hooks, 500, "api.error.could_not_save_settings_83498c");
    }
    RelocalizeMenu(locale);
    LOG_INFO("[locale] preference saved (from={}, to={})", base::QuoteText(from), locale);
    c.JsonReply(200, base::Json{{"locale", locale}});
  };
}

}  // namespace tolv::controller
