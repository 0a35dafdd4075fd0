// Builds the process's one HTTP engine: its middleware chain, pages, static tree and the route
// table (routes.cpp is the one place that wires a path to its handler).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/embedded_fs.h"
#include "base/error.h"
#include "base/version.h"
#include "controller/front_hooks.h"
#include "router/engine.h"

namespace tolv::router {

struct Options {
  // Locale ("zh-CN", "en-US") to the read-only sample-vault tree.
  std::map<std::string, const base::EmbeddedTree*> sample_vaults;
  // The read-only front-end tree (templates/, js/, css/, vendor/ …); null: the tree packed
  // into this executable.
  const base::EmbeddedTree* assets = nullptr;
  // Non-empty: read templates and /static from this folder instead (development).
  std::string assets_on_disk;
  // Non-empty: every request needs this token (cookie tolv_token or query token).
  std::string access_token;
  // The desktop's operating-system name; with AccessToken it selects desktop mode.
  std::string desktop_os;
  // The program version shown by the pages and /api/health.
  std::string version{base::kVersion};

  // What the handlers need of other subsystems; empty members get working defaults.
  controller::FrontHooks hooks;
  // Registrars of groups owned by other subsystems (called when set): /api/security always,
  // /api/cloud in desktop mode only, both before the /api group.
  std::function<void(Engine&)> register_security_routes;
  std::function<void(Engine&)> register_sync_routes;
  // Routes of handlers built outside this module, added to the /api group (behind its guards)
  // after the group's own routes.
  std::function<void(RouterGroup& api)> register_api_routes;
};

// True when both the access token and the operating-system name are set.
bool DesktopMode(const Options& opts);

// Builds the engine. Fails when a page template does not parse (the caller must stop: it is a
// programming error of the build) or the front-end tree has no templates.
Result<std::shared_ptr<Engine>> SetupRouter(Options opts);

// The front-end tree packed into this executable.
const base::EmbeddedTree* EmbeddedAssets();

}  // namespace tolv::router
