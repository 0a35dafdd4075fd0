/*
 * Fits a window's stored position and size to the screens now present, and reads and writes that
 * geometry in the UI config. Normalizing clamps the size first, then moves the window only if too
 * little of it shows on any one screen. Loading returns the values as stored, so fitting them to
 * the screens is a separate step. Load and save share the config lock, and both do nothing without
 * a vault root.
 */
#include "models/window_geometry.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/scoped_release.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "vault/vault_paths.h"

namespace tolv::models {
namespace internal {

bool WindowIsReachable(const WindowGeometry& g, const std::vector<ScreenRect>& screens) {
  // 64-bit sums: a stored position near the int limits must not overflow.
  int64_t need_w = std::min<int64_t>(g.width, 160), need_h = std::min<int64_t>(g.height, 32);
  for (const auto& s : screens) {
    int64_t ow = std::min<int64_t>(int64_t{g.x} + g.width, int64_t{s.x} + s.width) -
                 std::max<int64_t>(g.x, s.x);
    int64_t oh = std::min<int64_t>(int64_t{g.y} + g.height, int64_t{s.y} + s.height) -
                 std::max<int64_t>(g.y, s.y);
    // Overlaps on two screens are not added up. On a 1920 wide screen at 0, an 800 wide window at
    // x=1800 shows 120 columns, under the 160 needed; at x=1760 it passes.
    if (std::max<int64_t>(ow, 0) >= need_w && std::max<int64_t>(oh, 0) >= need_h) return true;
  }
  return false;
}

ScreenRect NearestScreen(const WindowGeometry& g, const std::vector<ScreenRect>& screens) {
  int64_t cx = int64_t{g.x} + g.width / 2, cy = int64_t{g.y} + g.height / 2;
  // `screens` must not be empty. On equal distances the earlier screen wins.
  const ScreenRect* best = &screens.front();
  int64_t best_d = INT64_MAX;
  for (const auto& s : screens) {
    int64_t dx = int64_t{s.x} + s.width / 2 - cx, dy = int64_t{s.y} + s.height / 2 - cy;
    int64_t d = dx * dx + dy * dy;
    if (d < best_d) best = &s, best_d = d;
  }
  return *best;
}

}  // namespace internal

std::optional<WindowGeometry> NormalizeWindowGeometry(const WindowGeometry& g,
                                                      const std::vector<ScreenRect>& screens) {
  if (g.width < 1 || g.height < 1) return std::nullopt;
  if (screens.empty()) return g;
  int max_w = 0, max_h = 0;
  for (const auto& s : screens) max_w = std::max(max_w, s.width), max_h = std::max(max_h, s.height);
  WindowGeometry out = g;
  // The inner max keeps the upper bound from dropping below the minimum when every screen is
  // smaller than that.
  out.width = std::max(kMinWindowWidth, std::min(g.width, std::max(kMinWindowWidth, max_w)));
  out.height = std::max(kMinWindowHeight, std::min(g.height, std::max(kMinWindowHeight, max_h)));
  if (internal::WindowIsReachable(out, screens)) return out;
  ScreenRect s = internal::NearestScreen(out, screens);
  // With a 1920 wide screen at 0, an 800 wide window at x=1800 moves to 1120. One wider than the
  // screen starts at its left edge.
  out.x = std::max(s.x, std::min(g.x, std::max(s.x, s.x + s.width - out.width)));
  out.y = std::max(s.y, std::min(g.y, std::max(s.y, s.y + s.height - out.height)));
  return out;
}

namespace {

WindowGeometry FromPrefs(const WindowPrefs& w) {
  return {w.x, w.y, w.width, w.height, w.maximised};
}

}  // namespace

WindowGeometry LoadWindowPrefs() {
  std::string path = UIConfigPaths()->vault();
  if (vault::VaultRoot().empty()) return {};
  UIConfigLock().RLock();
  base::ScopedRelease unlock([] { UIConfigLock().RUnlock(); });
  return FromPrefs(LoadUIConfig(path).window);
}

Status SaveWindowPrefs(const WindowGeometry& g) {
  if (vault::VaultRoot().empty()) return Ok();
  std::string path = UIConfigPaths()->vault();
  UIConfigLock().Lock();
  base::ScopedRelease unlock([] { UIConfigLock().Unlock(); });
  // Loaded under the write lock, so the save keeps the config's other settings as they are now.
  UIConfig config = LoadUIConfig(path);
  if (FromPrefs(config.window) == g) return Ok();
  config.window = {
      .x = g.x, .y = g.y, .width = g.width, .height = g.height, .maximised = g.maximised};
  Status saved = SaveUIConfig(path, config);
  if (!saved)
    LOG_WARN("[uiconfig] save window geometry: {}", base::QuoteText(saved.error().message()));
  return saved;
}

}  // namespace tolv::models
