// The UI preference routes: the merged preferences, partial section saves routed to the global
// or the vault file with each section's cleaning rule, and the setup screen's language switch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_fwd.h"
#include "controller/front_hooks.h"
#include "http/http.h"
#include "models/ui_config.h"

namespace tolv::controller {

// GET /api/config/ui: the merged preferences; a chat link to an item missing from the vault is
// blanked in the reply (the file keeps it).
http::HandlerFunc GetUIConfig(const FrontHooks* hooks);
// POST /api/config/ui: applies the body's sections (absent or null ones stay as stored) and
// answers the merged preferences. 400 for a body of the wrong shape or an unsupported locale,
// with nothing written; 500 when a file cannot be saved (a global part saved before a failed
// vault part stays saved).
http::HandlerFunc SaveUIConfig(const FrontHooks* hooks);
// POST /api/setup/locale {"locale"}: saves "zh-CN" or "en-US" in the global file; 400
// "Unsupported locale" for anything else, 500 when the file cannot be saved.
http::HandlerFunc SaveLocale(const FrontHooks* hooks);

// Called with the saved locale after a locale change, while the preference lock is held (so it
// must not take that lock). Empty by default; the desktop shell installs its menu rebuild.
void SetMenuRelocalizeHook(std::function<void(const std::string& locale)> hook);

namespace internal {

struct AppearanceBody {
  std::string theme, font;
  double font_scale = 0;
  std::string toc;
  bool locate_on_select = false;
  std::string editor_toolbar;
};
struct PanesBody {
  int64_t sidebar = 0, ai = 0, toc = 0, wb_library = 0;
  double raw_split = 0;
  int64_t sticky_archive = 0;
  double vault_split = 0;
  int64_t vault_sidebar = 0, vault_cloud = 0;
};
struct GraphBody {
  int64_t days = 0;
  std::string semantic, merge, gravity, charge;
  int64_t max_nodes = 0;
  std::vector<std::string> hidden;
};
struct ChatBody {
  bool open = false;
  int64_t conversation_id = 0;
  std::string doc, model;
  std::optional<bool> ctrl_enter_send;
};
struct StickyBody {
  std::string toolbar;
  std::optional<std::vector<std::string>> lists, list_order;
  std::string active;
};
// whiteboard, mindmap, sheet: a field absent or null keeps the stored one.
struct LibBody {
  std::optional<std::string> last;
  std::optional<std::vector<std::string>> expanded;
  std::optional<std::string> sidebar_open, shapes_dock;
};
struct DocViewBody {
  std::string path;
  bool raw = false, wide = false;
};
template <typename T>
struct DocListBody {
  std::string path;
  std::vector<T> values;
};

// A save body by section; a section the body omits or sends as null is absent.
struct UIConfigBody {
  // Global file.
  std::optional<AppearanceBody> appearance;
  std::optional<std::string> locale;
  std::optional<PanesBody> panes;
  std::optional<models::ViewPrefs> views;
  std::optional<models::DesktopPrefs> desktop;
  std::optional<std::vector<std::pair<std::string, std::string>>> keymap;  // body order
  // Vault file.
  std::optional<GraphBody> graph;
  std::optional<models::LastView> last_view;
  std::optional<std::string> layout;
  std::optional<ChatBody> chat;
  std::optional<models::SidebarState> sidebar;
  std::optional<StickyBody> sticky;
  std::optional<LibBody> whiteboard, mindmap, sheet;
  std::optional<DocViewBody> doc_view;
  std::optional<DocListBody<int64_t>> doc_folds, doc_wraps, doc_line_numbers;
  std::optional<DocListBody<std::string>> doc_heading_folds, doc_toc_folds;

  bool HasGlobal() const;
  bool HasVault() const;
};

// The body's sections, or nullopt when it is not an object or a section or field has the wrong
// type. Keys the record does not know are ignored.
std::optional<UIConfigBody> DecodeUIConfigBody(const base::Json& body);
// Applies the global sections to `global` in their fixed order; false (and `global` possibly
// part-changed) for a locale other than "zh-CN" or "en-US".
bool ApplyGlobalSections(const UIConfigBody& body, models::UIConfig& global);
// Applies the vault sections to `vault` in their fixed order.
void ApplyVaultSections(const UIConfigBody& body, models::UIConfig& vault);

}  // namespace internal
}  // namespace tolv::controller
