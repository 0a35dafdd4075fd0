// What the engine's pages and static handlers share for the life of the engine.
#pragma once

#include <memory>
#include <optional>

#include "http/http.h"
#include "router/middleware.h"
#include "router/page_template.h"
#include "router/router.h"
#include "router/static_files.h"

namespace tolv::router {

struct FrontState {
  Options opts;
  std::unique_ptr<FileTree> assets;
  std::optional<ETagTable> etags;  // embedded tree only
  GzipCache gzip_cache;
  TemplateSet templates;
  bool desktop = false;
};

// The page data of index.html (22 entries) and of settings.html (six).
base::Json MainPageData(const FrontState& st, http::Ctx& c, const controller::PagePrefs& prefs,
                        const std::string& locale);
base::Json SettingsPageData(const FrontState& st, const controller::PagePrefs& prefs,
                            const std::string& locale);
http::HandlerFunc MainPage(const FrontState* st);
http::HandlerFunc SettingsPage(const FrontState* st);
// GET/HEAD /attachments/*filepath: the path is a vault::RelPath below the attachments folder
// (400 when it is not one).
http::HandlerFunc ServeAttachment(const FrontState* st);

}  // namespace tolv::router
