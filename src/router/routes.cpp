// The route table: the one place that wires every HTTP path to its handler, and the order of
// the middleware chain in front of them.
#include <algorithm>

#include "base/path_util.h"
#include "controller/dirs.h"
#include "controller/docs.h"
#include "controller/editor_checkpoint.h"
#include "controller/export_clean.h"
#include "controller/file_actions.h"
#include "controller/graph.h"
#include "controller/image_captions.h"
#include "controller/report.h"
#include "controller/search.h"
#include "controller/setup_sample.h"
#include "controller/setup_vaults.h"
#include "controller/trash.h"
#include "controller/ui_prefs.h"
#include "controller/versions.h"
#include "router/front_state.h"
#include "router/middleware.h"

namespace tolv::router {
namespace {

// Collects the sources first, then parses them. From disk it wants three fixed names; from the
// packed tree it takes the .html files directly under templates/.
Status LoadTemplates(FrontState& st) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!st.opts.assets_on_disk.empty()) {
    std::string dir = base::JoinPath(st.opts.assets_on_disk, "templates");
    auto tree = DiskFileTree(dir);
    for (const char* name : {"_partials.html", "index.html", "settings.html"}) {
      std::string storage;
      auto bytes = tree->Read(name, storage);
      if (!bytes) return Failf("template {} is missing in {}", name, dir);
      // Copied because `storage` ends with this pass of the loop, while the text is parsed after
      // it.
      files.emplace_back(name, std::string(*bytes));
    }
  } else {
    if (!st.opts.assets) return Fail(Error("no front-end tree"));
    for (auto path : st.opts.assets->FilesUnder("templates")) {
      // Relies on the paths starting with "templates/": "templates/index.html" becomes
      // "index.html", the name RenderPage asks for. A file in a subfolder still has a slash in its
      // name and is skipped.
      std::string_view name = path.substr(std::string_view("templates/").size());
      if (name.find('/') != std::string_view::npos || !name.ends_with(".html")) continue;
      files.emplace_back(std::string(name), std::string(*st.opts.assets->Read(path)));
    }
  }
  for (auto& [name, text] : files) TOLV_CHECK(st.templates.Add(name, text));
  // Runs after the last Add, because a file may use a block that a later file defines.
  TOLV_CHECK(st.templates.Check());
  // Without this a packed tree lacking a page would start normally and fail only when that page is
  // requested.
  for (const char* page : {"index.html", "settings.html"})
    if (!std::any_of(files.begin(), files.end(), [&](auto& f) { return f.first == page; }))
      return Failf("template {} is missing", page);
  return Ok();
}

}  // namespace

// Both values are needed: an operating-system name without a token gives false, and the /api/cloud
// registrar is then not called.
bool DesktopMode(const Options& opts) {
  return !opts.access_token.empty() && !opts.desktop_os.empty();
}

// Order matters: the options move into the shared state and get their defaults before pointers
// into it are handed out, and templates are loaded before the engine exists, so a failure returns
// no half-built engine.
Result<std::shared_ptr<Engine>> SetupRouter(Options opts) {
  auto st = std::make_shared<FrontState>();
  st->opts = std::move(opts);
  st->opts.hooks.FillDefaults();
  st->desktop = DesktopMode(st->opts);
  // The packed tree is only the fallback. When both a tree and a folder are given, the folder wins
  // below and in LoadTemplates.
  if (!st->opts.assets && st->opts.assets_on_disk.empty()) st->opts.assets = EmbeddedAssets();
  if (!st->opts.assets_on_disk.empty()) {
    st->assets = DiskFileTree(st->opts.assets_on_disk);
  } else {
    st->assets = EmbeddedFileTree(st->opts.assets);
    // Made only for the packed tree, whose content is fixed while the process runs; files in a
    // development folder can change under it. StaticCacheRule gets null in that case.
    st->etags.emplace(st->assets.get());
  }
  TOLV_CHECK(LoadTemplates(*st));

  auto engine = std::make_shared<Engine>();
  // Middleware and handlers below hold raw pointers into the state, so the engine is given shared
  // ownership of it.
  engine->Keep(st);
  const FrontState* s = st.get();
  const controller::FrontHooks* hooks = &st->opts.hooks;

  // The global chain, in this order.
  engine->Use(RequestLog());
  // Placed before the remaining middleware and the handlers so that their exceptions pass through
  // it; RenderPage counts on this for its 500.
  engine->Use(Recovery());
  engine->Use(FrontDoorGuard(engine.get()));
  // The same guard serves twice. The server asks for a header refusal only when a request
  // announces a body, to avoid reading it; the guard in the chain covers the others.
  engine->SetHeaderGuard(FrontDoorGuard(engine.get()));
  // With no token configured the gate is left out altogether.
  if (!s->opts.access_token.empty()) engine->Use(AccessTokenGate(s->opts.access_token));
  engine->Use(TraceVaultSwitchRequest());
  engine->Use(VaultEditorRequestGuard(hooks));
  engine->Use(CorsMiddleware());
  engine->Use(SecurityHeaders());
  engine->Use(StaticCacheRule(s->assets.get(), s->etags ? &*st->etags : nullptr));
  // The cache lives in the shared state, so its entries can be reused across requests.
  engine->Use(GzipMiddleware(&st->gzip_cache));
  engine->Use(Errors(hooks));

  // Pages, static files, attachments.
  auto static_files = StaticHandler(s->assets.get(), s->opts.assets_on_disk.empty());
  // Registered before AttachmentDownloadRule joins the chain; moved below it, static files would
  // come under that rule too. HEAD needs its own entry because routes are kept per method.
  engine->Handle("GET", "/static/*filepath", static_files);
  engine->Handle("HEAD", "/static/*filepath", static_files);
  // Runs for every route registered from here on and for unmatched paths, not for /static.
  engine->Use(AttachmentDownloadRule());
  auto attachments = ServeAttachment(s);
  engine->Handle("GET", "/attachments/*filepath", attachments);
  engine->Handle("HEAD", "/attachments/*filepath", attachments);
  // GET only: no HEAD route is spelled out for the pages here, unlike for static files and
  // attachments.
  engine->GET("/", MainPage(s));
  engine->GET("/settings", SettingsPage(s));

  // Groups registered by their owners.
  if (s->opts.register_security_routes) s->opts.register_security_routes(*engine);
  // A registrar that is set is still skipped outside desktop mode.
  if (s->desktop && s->opts.register_sync_routes) s->opts.register_sync_routes(*engine);

  // The /api group.
  RouterGroup api = engine->Group("/api");
  // Group middleware goes in before the group's routes, so the guards also stand in front of
  // health and setup requests, not just document ones.
  if (s->desktop) api.Use("attachment_cleanup_cloud", AttachmentCleanupCloudFlag());
  api.Use("requireVault", RequireVault(hooks));
  api.Use("vaultGuard", VaultGuard(hooks));

  api.GET("/health", controller::Health(s->opts.version));
  // Reads s->opts, since the `opts` parameter was moved from at the top.
  api.POST("/setup/sample", controller::OpenSampleVault(hooks, s->opts.sample_vaults));
  // Clean export of a vault.
  api.POST("/setup/export-clean", controller::ExportCleanVault(hooks));

  // Setup: opening and switching vaults, the recent vaults and their aliases.
  api.GET("/setup/status", controller::GetSetupStatus(hooks));
  api.POST("/setup/vault", controller::SetupVault(hooks));
  api.POST("/setup/open", controller::OpenVault(hooks));
  api.GET("/setup/recent", controller::GetRecentVaults(hooks));
  // Same path as the route above; the two do not conflict, because the methods have separate
  // trees.
  api.DELETE("/setup/recent", controller::ForgetRecentVault(hooks));
  api.POST("/setup/rename", controller::RenameVaultAlias(hooks));

  // Documents and favourites.
  api.GET("/doc", controller::GetDoc(hooks));
  api.POST("/doc", controller::SaveDoc(hooks));
  api.DELETE("/doc", controller::DeleteDoc(hooks));
  api.POST("/doc/trace", controller::TraceDocument());
  api.POST("/doc/tags", controller::SetManualTags(hooks));
  api.GET("/doc/recent", controller::RecentDocs(hooks));
  api.GET("/doc/related", controller::RelatedDocs(hooks));
  api.GET("/doc/backlinks", controller::Backlinks(hooks));
  api.GET("/favorites", controller::ListFavorites(hooks));
  api.GET("/favorite", controller::GetFavorite(hooks));
  api.POST("/favorite", controller::AddFavorite(hooks));
  api.DELETE("/favorite", controller::RemoveFavorite(hooks));

  // The folder tree and its entries.
  api.GET("/dir", controller::GetDirTree(hooks));
  api.POST("/dir", controller::CreateDir(hooks));
  api.DELETE("/dir", controller::DeleteDir(hooks));
  api.POST("/move", controller::MoveEntry(hooks));
  api.POST("/order", controller::SetDirOrder(hooks));
  api.POST("/rename", controller::RenameEntry(hooks));

  // File manager, attachment opening and move targets.
  api.POST("/reveal", controller::RevealEntry(hooks));
  api.POST("/vault/reveal", controller::RevealVaultDir());
  api.POST("/setup/reveal", controller::RevealRegisteredVaultDir(hooks));
  api.POST("/open-file", controller::OpenAttachment(hooks));
  // The move and report handlers are built without the hooks pointer, so hooks set in Options do
  // not reach them through it.
  api.GET("/move/targets", controller::GetMoveTargets());
  api.GET("/move/tree", controller::GetMoveTargetTree());

  // Monthly report.
  api.GET("/report/monthly", controller::MonthlyReport());
  api.GET("/report/preview", controller::MonthlyReportPreview());
  api.GET("/report/months", controller::ReportMonths());

  // UI preferences.
  api.GET("/config/ui", controller::GetUIConfig(hooks));
  api.POST("/config/ui", controller::SaveUIConfig(hooks));
  api.POST("/setup/locale", controller::SaveLocale(hooks));

  // Editor presence and checkpoints.
  api.POST("/editor-checkpoint", controller::EditorCheckpoint(hooks));

  // Search and text search.
  api.GET("/search", controller::Search(hooks));
  api.GET("/textsearch", controller::TextSearch(hooks));

  // The knowledge graph.
  api.GET("/graph", controller::KnowledgeGraph(hooks));

  // Trash.
  api.GET("/trash", controller::ListTrash(hooks));
  api.POST("/trash/restore", controller::RestoreTrash(hooks));
  api.POST("/trash/purge", controller::PurgeTrash(hooks));

  // Versions and local history.
  api.GET("/versions", controller::ListVersions(hooks));
  // "/version" and "/versions" cannot be confused, as static segments are compared whole.
  api.GET("/version", controller::GetVersion(hooks));
  api.POST("/version/save", controller::SaveVersion(hooks));
  api.POST("/version/restore", controller::RestoreVersion(hooks));
  api.POST("/version/purge", controller::PurgeVersion(hooks));
  api.GET("/local-history", controller::LocalHistory(hooks));
  api.GET("/local-history/asset", controller::LocalHistoryAsset(hooks));
  api.POST("/local-history/policy", controller::ConfigureLocalHistory(hooks));
  api.POST("/local-history/prune", controller::PruneLocalHistory(hooks));
  api.POST("/local-history/remove", controller::RemoveLocalHistory(hooks));

  // Image captions.
  api.GET("/image/caption", controller::GetImageCaption(hooks));
  api.POST("/image/caption", controller::SaveImageCaption(hooks));
  api.POST("/image/reocr", controller::ReOCRImage(hooks));

  // Comes last so the group's own routes claim their paths first; the route tree refuses a second
  // entry for the same method and path.
  if (s->opts.register_api_routes) s->opts.register_api_routes(api);

  return engine;
}

}  // namespace tolv::router

namespace tolv::base {
// Declared by hand, so the name and namespace must match the definition or the link fails.
const EmbeddedTree& EmbeddedTreeStatic();
}

// Takes the address of a reference, so the result is not null and SetupRouter's fallback leaves a
// tree set.
const tolv::base::EmbeddedTree* tolv::router::EmbeddedAssets() {
  return &base::EmbeddedTreeStatic();
}
