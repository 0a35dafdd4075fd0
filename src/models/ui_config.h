// The UI preferences record and its two YAML files (global ui_config.yml, vault
// .tolv/ui_config.yml): defaults, decoding over the defaults, and the omission rules on save.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/rw_lock.h"
#include "base/seam.h"
#include "localize/localize.h"
#include "models/log_config.h"

namespace tolv::models {

struct GraphPrefs {
  int days = 0;                   // always written
  std::string semantic = "auto";  // always
  std::string merge = "0.93";     // decimal text, always
  std::string gravity = "0.22";   // decimal text, always
  std::string charge = "-140";    // decimal text, always
  int max_nodes = 500;            // always
  std::vector<std::string> hidden;
  bool operator==(const GraphPrefs&) const = default;
};

struct AppearancePrefs {
  std::string theme, font;
  double font_scale = 0;
  std::string toc;
  bool locate_on_select = false;  // always written
  std::string editor_toolbar;
  bool operator==(const AppearancePrefs&) const = default;
};

struct PanePrefs {
  int sidebar = 0, ai = 0, toc = 0, wb_library = 0;
  double raw_split = 0;
  int sticky_archive = 0;
  double vault_split = 0;
  int vault_sidebar = 0, vault_cloud = 0;
  bool operator==(const PanePrefs&) const = default;
};

struct ViewPrefs {
  std::string wb_sections, wb_heights, mm_sections, mm_heights, sh_sections, sh_heights, wb_toolbar,
      sticky_layout, sticky_archive_open, text_search, text_search_tree, doc_meta_collapsed,
      recent_emoji, recent_colors, recent_bg_colors, vault_hint;
  bool operator==(const ViewPrefs&) const = default;
};

struct DesktopPrefs {
  bool open_vault_in_new_window = false;  // open another vault in a new program instance
  bool operator==(const DesktopPrefs&) const = default;
};

struct LastView {
  std::string edit_path, file;
  bool operator==(const LastView&) const = default;
};

struct ChatState {
  bool open = false;
  int64_t conversation_id = 0;
  std::string doc;  // vault-relative path of the document linked to the chat panel
  std::string model;
  std::optional<bool> ctrl_enter_send;  // written whenever set, also when false
  bool operator==(const ChatState&) const = default;
};

struct SidebarState {
  std::vector<std::string> expanded;
  std::string view, visible, sections, section_vis, section_heights, activity_bar;
  bool operator==(const SidebarState&) const = default;
};

struct StickyState {
  std::string toolbar;
  std::vector<std::string> lists, list_order;
  std::string active;
  bool operator==(const StickyState&) const = default;
};

struct AssetLibState {
  std::string last;
  std::vector<std::string> expanded;
  bool operator==(const AssetLibState&) const = default;
};

struct WhiteboardState {
  AssetLibState lib;  // its keys are written inline, at the level of the others
  std::string sidebar_open, shapes_dock;
  bool operator==(const WhiteboardState&) const = default;
};

struct WindowPrefs {
  int x = 0, y = 0;  // always written
  int width = 0, height = 0;
  bool maximised = false;
  bool operator==(const WindowPrefs&) const = default;
};

struct DocViewPrefs {
  std::vector<std::string> heading_folded, toc_folded;
  bool raw = false, wide = false;
  std::vector<int> folded, wrapped, hidden_line_numbers;
  bool operator==(const DocViewPrefs&) const = default;
};

// The whole record; both files hold one. A default-constructed record is the defaults.
struct UIConfig {
  LogConfig logging;   // global file; omitted when empty
  std::string locale;  // omitted when empty
  GraphPrefs graph;
  AppearancePrefs appearance;
  PanePrefs panes;
  ViewPrefs views;
  DesktopPrefs desktop;                       // omitted when empty
  std::map<std::string, std::string> keymap;  // omitted when empty
  LastView last_view;
  std::string layout;  // omitted when empty
  ChatState chat;
  SidebarState sidebar;
  StickyState sticky;
  WhiteboardState whiteboard;
  AssetLibState mindmap;
  AssetLibState sheet;
  WindowPrefs window;
  std::map<std::string, DocViewPrefs> doc_view;  // by vault-relative path; omitted when empty
  bool operator==(const UIConfig&) const = default;
};

// The record in `path` read over the defaults (a present key replaces, an absent key keeps, a
// null section changes nothing). A missing or unreadable file gives the defaults; a file that
// does not decode gives the defaults and one WARN line naming the problem. Never fails.
UIConfig LoadUIConfig(const std::string& path);
// The record as YAML: sections in declaration order, empty optional keys left out.
std::string EncodeUIConfig(const UIConfig& config);
// True when `path` is missing or a regular file (not a link) that decodes: a file the program
// may replace on its own without losing what the user wrote. A file that does not decode, a
// folder, FIFO or link is left for the user.
bool UIConfigReplaceable(const std::string& path);
// Writes `config` to `path` atomically (temporary file in the same folder, flushed, renamed
// over the target), creating missing folders with mode 0755. The file keeps the mode of the
// file it replaces, 0644 when new. On failure the previous file is left as it was.
Status SaveUIConfig(const std::string& path, const UIConfig& config);

// Copies the sections that belong to the global file (locale, appearance, panes, views,
// desktop, keymap) from `global` into `into`.
void TakeGlobalSections(UIConfig& into, const UIConfig& global);
// The preferences as the front end sees them: the vault copy, with the global sections taken
// from the global copy when that file exists.
UIConfig LoadMergedUIConfig(const std::string& vault_path, const std::string& global_path);

// The record as the front end reads it: every section under its YAML key, `logging` never,
// `keymap`, `layout` and `doc_view` only when not empty, `chat.ctrl_enter_send` only when set.
base::Json UIConfigToJson(const UIConfig& config);

// The one read/write lock over both preference files: every load-modify-save of either file
// holds the write side, a reader that needs a consistent merge the read side.
base::RWLock& UIConfigLock();

// Where the two preference files are: the global file and the current vault's. Tests point
// them at scratch files.
struct UIConfigPathTable {
  std::function<std::string()> global;  // default: base::UIConfigPath
  std::function<std::string()> vault;   // default: vault::VaultUIConfigPath
};
base::Seam<UIConfigPathTable>& UIConfigPaths();

// The locale inputs of a request: the saved `locale` of the global preferences (read now) and
// the request's Accept-Language header.
localize::Request LocaleRequest(std::string accept_language);

}  // namespace tolv::models
