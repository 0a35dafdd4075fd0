// The main window's remembered geometry: the rules that bring a stored rectangle back onto the
// screens that exist now, and its load and save in the current vault's preference file.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "models/ui_config.h"

namespace tolv::models {

// One screen's area as the desktop shell reports it, in window coordinates.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximised = false;
  bool operator==(const WindowGeometry&) const = default;
};

// Smallest size a restored window gets.
inline constexpr int kMinWindowWidth = 640;
inline constexpr int kMinWindowHeight = 480;

// The geometry to restore, or nullopt when `g` has no size (width or height below 1: nothing
// was saved). Without screens `g` is returned as it is. Otherwise the size is kept within
// 640x480 and the largest screen, and a window that no screen shows enough of is moved by the
// least distance onto the screen nearest to it; `maximised` is kept.
std::optional<WindowGeometry> NormalizeWindowGeometry(const WindowGeometry& g,
                                                      const std::vector<ScreenRect>& screens);

// The stored geometry of the current vault (zeros when none is stored or no vault is open).
WindowGeometry LoadWindowPrefs();
// Stores `g` for the current vault. Does nothing when no vault is open or the stored values
// are the same; a failed save is logged and returned, the file left as it was.
Status SaveWindowPrefs(const WindowGeometry& g);

namespace internal {

// True when some screen shows at least min(width, 160) columns and min(height, 32) rows of the
// window.
bool WindowIsReachable(const WindowGeometry& g, const std::vector<ScreenRect>& screens);
// The screen whose centre is nearest to the window's (first of equals); `screens` not empty.
ScreenRect NearestScreen(const WindowGeometry& g, const std::vector<ScreenRect>& screens);

}  // namespace internal
}  // namespace tolv::models
