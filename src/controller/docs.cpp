/*
 * Turns HTTP requests about documents and favourites into service calls, and the results into JSON
 * replies. The factories that take hooks capture only that pointer, so the hooks must outlive the
 * registered handlers; nothing is kept from one request to the next. Where a route needs a path,
 * the checks run in a fixed order: a missing path answers 400 with one shared key, a metadata path
 * answers 400 with the route's own key, and only then does the service run. Its failures carry the
 * route's key again, with a status that differs by route. The lifecycle trace stands apart: it
 * changes no document and replies with bare statuses.
 */
#include "controller/docs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "base/json_util.h"
#include "base/text_format.h"
#include "controller/api.h"
#include "logging/log.h"
#include "models/documents.h"
#include "service/doc_delete.h"
#include "service/doc_tags.h"
#include "service/doc_tree.h"
#include "service/documents.h"
#include "service/favorites.h"
#include "service/links.h"
#include "service/recent.h"
#include "service/related_docs.h"
#include "service/safe_path.h"
#include "service/sync_side.h"
#include "service/vault_scope.h"

namespace tolv::controller {
namespace {

// Shared by the query routes, for an empty path, and by the body routes, for every decoding
// failure. A malformed or oversized body therefore shows the same message as an absent path.
constexpr std::string_view kNeedDocPath = "api.error.please_provide_the_document_path_318201";
// Trace bodies are a few fields; anything larger is not the front end talking.
constexpr size_t kTraceBodyLimit = 2048;
// A document save carries the whole text: as much as the server accepts for a body.
constexpr size_t kSaveBodyLimit = 64u << 20;
// One day in milliseconds: 24 * 60 * 60 * 1000. The bound itself is still accepted.
constexpr int64_t kMaxTraceElapsedMs = 86'400'000;

// A path in one of the vault's metadata folders: answers 400 with the route's failure
// message and the illegal-path detail and returns true. Every document route asks this before
// it reaches the store, whatever status the route gives other bad paths.
bool RefusedMetadataPath(http::Ctx& c, const FrontHooks& hooks, std::string_view path,
                         std::string_view key) {
  // A path that does not parse returns false here without a reply, so each caller must still
  // handle it and can choose its own status for it. The error() call reads the result of
  // ParseContentPath unchecked, which holds only as long as that function refuses every path
  // InMetadataTree accepts. Change the two rules together.
  auto rel = vault::RelPath::Parse(path);
  if (!rel || !service::InMetadataTree(*rel)) return false;
  ReplyError(c, hooks, 400, key, service::ParseContentPath(path).error());
  return true;
}

// The path goes back exactly as the client sent it, not in its parsed form.
void ReplyOk(http::Ctx& c, std::string_view message, const std::string& path) {
  c.JsonReply(200, base::Json{{"message", message}, {"path", path}});
}

}  // namespace

// The position carries the meaning, since the receiver gets plain strings without names: the
// editor comes first, its sequence second.
std::vector<std::string> SyncEditorReadIdentity(const http::Request& req) {
  return {req.headers.Get("X-Sync-Editor"), req.headers.Get("X-Sync-Editor-Sequence")};
}

// A path that does not parse and a read that fails both answer 404 with the same key; the error
// detail is what tells them apart. Only an empty path or a metadata path gets 400.
http::HandlerFunc GetDoc(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kMissing = "api.error.document_does_not_exist_0bfbb4";
    std::string path = c.req.QueryValue("path");
    if (path.empty()) return ReplyError(c, *hooks, 400, kNeedDocPath);
    if (RefusedMetadataPath(c, *hooks, path, kMissing)) return;
    // Parsed again because RefusedMetadataPath reports only yes or no and keeps its own parse
    // result.
    auto rel = vault::RelPath::Parse(path);
    if (!rel) return ReplyError(c, *hooks, 404, kMissing, rel.error());
    auto read = service::GetDocForEditor(c.req.ctx, service::VaultScope::Current(), *rel,
                                         SyncEditorReadIdentity(c.req));
    if (!read) return ReplyError(c, *hooks, 404, kMissing, read.error());
    base::Json j = base::Json::object();
    // The row is optional: a document can be readable without being indexed. The reply then has
    // content and path alone, so a client must not count on id, title or the dates.
    if (read->doc) {
      const models::Document& d = *read->doc;
      j["category"] = d.category;
      // The text is moved, not copied, so read->content must not be used after this line. The row
      // behind d is a separate member and stays intact.
      j["content"] = std::move(read->content);
      j["created_at"] = d.created_at.Rfc3339();
      j["id"] = d.id;
      j["manual_tags"] = d.manual_tags;
      j["path"] = path;
      j["summary"] = d.summary;
      j["tags"] = d.tags;
      j["title"] = d.title;
      j["updated_at"] = d.updated_at.Rfc3339();
    } else {
      j["content"] = std::move(read->content);
      j["path"] = path;
    }
    c.JsonReply(200, j);
  };
}

// Saves the text and logs the request on the way in and again on failure. Log lines carry a key
// computed from the path and the size of the text, not the text itself.
http::HandlerFunc SaveDoc(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.could_not_save_the_document_6b505b";
    // These initial values stand for whatever the decoder does not fill in, so must_exist stays
    // false unless the body sets it.
    std::string path, content, origin;
    bool editor_dirty = false, must_exist = false;
    int64_t pending = 0;
    if (!DecodeBody(c.req,
                    {{"path", &path, true},
                     {"content", &content},
                     {"save_origin", &origin},
                     {"editor_dirty", &editor_dirty},
                     {"pending_saves", &pending},
                     {"must_exist", &must_exist}},
                    kSaveBodyLimit))
      return ReplyError(c, *hooks, 400, kNeedDocPath);
    if (RefusedMetadataPath(c, *hooks, path, kFailed)) return;
    // Reduces the client's text to one of three fixed words before it is logged. For example
    // \"shortcut\" and an empty origin both become \"other\".
    if (origin != "auto_or_flush" && origin != "manual") origin = "other";
    auto rel = vault::RelPath::Parse(path);
    // A path that does not parse is logged under the key of the empty string, so all such requests
    // share one key.
    std::string key = base::PathKey(rel ? rel->Str() : "");
    // Logged before the save, so a request leaves a trace even when the save does not return.
    // pending_saves comes from the client and is clamped for the log: -3 is shown as 0 and 250 as
    // 100.
    LOG_INFO(
        "[sync-doc] save requested (path_key={}, origin={}, editor_dirty={}, pending_saves={}, "
        "bytes={})",
        key, origin, editor_dirty, std::clamp<int64_t>(pending, 0, 100), content.size());
    // A parse failure is folded into the same Status as a failed save, so both go through the
    // logging and the reply below. A bad path therefore answers 500 here, where GetDoc answers
    // 404.
    Status saved = rel ? service::SaveDocWithExistence(service::VaultScope::Current(), *rel,
                                                       content, must_exist)
                       : Status(Fail(rel.error()));
    if (!saved) {
      // KeyPathIn gets the path along with the message: the parsed form when there is one, since
      // that is what the service was given, otherwise the text as sent.
      LOG_ERROR("[sync-doc] save failed (path_key={}): {}", key,
                base::KeyPathIn(saved.error().message(), rel ? rel->Str() : path));
      return ReplyError(c, *hooks, 500, kFailed, saved.error());
    }
    ReplyOk(c, "文档保存成功", path);
  };
}

// The path goes to the service as received; this handler does not parse it beyond the metadata
// check, so a path the service refuses comes back as 500.
http::HandlerFunc DeleteDoc(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.failed_to_delete_document_71038f";
    std::string path = c.req.QueryValue("path");
    if (path.empty()) return ReplyError(c, *hooks, 400, kNeedDocPath);
    if (RefusedMetadataPath(c, *hooks, path, kFailed)) return;
    // steady_clock is monotonic, so a change of the system time during the delete cannot distort
    // elapsed_ms.
    auto start = std::chrono::steady_clock::now();
    Status done = service::DeleteDoc(service::VaultScope::Current(), path);
    if (!done) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      // storage_error separates unavailable sync storage from every other cause in the log. The
      // client gets 500 in both cases.
      LOG_WARN(
          "[trash] document delete request failed (path_key={}, storage_error={}, "
          "elapsed_ms={})",
          base::PathKey(path), Is(done.error(), service::kErrSyncStorageUnavailable),
          elapsed.count());
      return ReplyError(c, *hooks, 500, kFailed, done.error());
    }
    ReplyOk(c, "文档删除成功", path);
  };
}

// Needs no hooks because neither of its replies has message text to look up. A valid report ends
// in one debug log line and changes nothing else.
http::HandlerFunc TraceDocument() {
  return [](http::Ctx& c) {
    // Compared exactly, case included. As other values are refused before the log call, the event
    // field in the log can only be one of these six words; a new front-end event has to be added
    // here or it gets 400.
    static constexpr std::array<std::string_view, 6> kEvents{"ready",
                                                             "dirty",
                                                             "read_failed",
                                                             "fallback_ready",
                                                             "initial_change_ignored",
                                                             "unchanged_change_ignored"};
    std::string path, event;
    bool ready = false, dirty = false;
    int64_t elapsed = 0;
    if (!DecodeBody(c.req,
                    {{"path", &path},
                     {"event", &event},
                     {"ready", &ready},
                     {"dirty", &dirty},
                     {"elapsed_ms", &elapsed}},
                    kTraceBodyLimit))
      return c.AbortWithStatus(400);
    // ParseContentPath also refuses metadata folders, so this route does not need
    // RefusedMetadataPath.
    auto rel = service::ParseContentPath(path);
    // Both ends of the range are valid: 0 and 86400000 pass, -1 and 86400001 do not. The path test
    // comes first because the log call below dereferences rel.
    if (!rel || elapsed < 0 || elapsed > kMaxTraceElapsedMs ||
        std::find(kEvents.begin(), kEvents.end(), event) == kEvents.end())
      return c.AbortWithStatus(400);
    LOG_DEBUG(
        "[sync-doc] editor lifecycle (path_key={}, event={}, ready={}, dirty={}, elapsed_ms={})",
        base::PathKey(rel->Str()), event, ready, dirty, elapsed);
    // The abort call is the success reply too, as 204 has no body.
    c.AbortWithStatus(204);
  };
}

// An empty tag list is not refused here but handed to the service like any other. The raw path is
// handed over as well, and a refusal from the service answers 500.
http::HandlerFunc SetManualTags(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.could_not_save_the_tags_2a4206";
    std::string path;
    std::vector<std::string> tags;
    if (!DecodeBody(c.req, {{"path", &path, true}, {"tags", &tags}}))
      return ReplyError(c, *hooks, 400, kNeedDocPath);
    if (RefusedMetadataPath(c, *hooks, path, kFailed)) return;
    if (Status s = service::SetManualTags(path, tags); !s)
      return ReplyError(c, *hooks, 500, kFailed, s.error());
    ReplyOk(c, "标签保存成功", path);
  };
}

http::HandlerFunc RecentDocs(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    // 8 is the default, 1 and 50 are the bounds.
    int64_t limit = IntParam(c.req, "limit", 8, 1, 50);
    service::VaultScope scope = service::VaultScope::Current();
    // A fresh vault may lack the notes folder; the listing below reports what still fails.
    (void)service::CreateDir(scope, *vault::RelPath::Parse("personal/post"));
    auto docs = service::ListRecentDocs(static_cast<size_t>(limit));
    if (!docs)
      return ReplyError(c, *hooks, 500, "api.error.failed_to_read_recent_document_ac3e5b",
                        docs.error());
    // Starts as an explicit array so that no documents gives [] and not null.
    base::Json list = base::Json::array();
    for (const auto& d : *docs) list.push_back(service::ToJson(d));
    c.JsonReply(200, base::Json{{"docs", std::move(list)}});
  };
}

// The path checks come before the limit is read. The service receives the path unparsed, so a path
// that does not parse is reported by it and answers 500.
http::HandlerFunc RelatedDocs(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.failed_to_get_the_relevant_document_d3d948";
    std::string path = c.req.QueryValue("path");
    if (path.empty()) return ReplyError(c, *hooks, 400, kNeedDocPath);
    if (RefusedMetadataPath(c, *hooks, path, kFailed)) return;
    int64_t limit = IntParam(c.req, "limit", 5, 1, 20);
    auto docs = service::RelatedDocs(service::VaultScope::Current(), path, limit);
    if (!docs) return ReplyError(c, *hooks, 500, kFailed, docs.error());
    c.JsonReply(200, base::Json{{"docs", service::ToJson(*docs)}});
  };
}

// Gives three distinguishable results: null when the document has no index row, a list when it has
// one, and 500 when the lookup, the query or the path parse fails.
http::HandlerFunc Backlinks(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.failed_to_retrieve_the_reverse_link_a16bcd";
    std::string path = c.req.QueryValue("path");
    if (path.empty()) return ReplyError(c, *hooks, 400, kNeedDocPath);
    if (RefusedMetadataPath(c, *hooks, path, kFailed)) return;
    int64_t limit = IntParam(c.req, "limit", 20, 1, 100);
    auto rel = vault::RelPath::Parse(path);
    if (!rel) return ReplyError(c, *hooks, 500, kFailed, rel.error());
    service::VaultScope scope = service::VaultScope::Current();
    // Only the presence of the row matters; its fields are not used. The query below runs only
    // once the row has been found.
    auto row = models::FindDocByPath(scope.db, rel->Str());
    if (!row) {
      // No index row: the document links nowhere known, which the reply tells apart from an
      // indexed document nobody links to.
      if (Is(row.error(), base::kErrNotFound))
        return c.JsonReply(200, base::Json{{"docs", nullptr}});
      return ReplyError(c, *hooks, 500, kFailed, row.error());
    }
    auto docs = service::Backlinks(scope, *rel, limit);
    if (!docs) return ReplyError(c, *hooks, 500, kFailed, docs.error());
    c.JsonReply(200, base::Json{{"docs", *docs}});
  };
}

http::HandlerFunc ListFavorites(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    // Without a limit the value is 0, which is also the lower bound. It is passed on as it is, so
    // the service decides what 0 means.
    int64_t limit = IntParam(c.req, "limit", 0, 0, 100);
    auto docs = service::ListFavorites(static_cast<int>(limit));
    if (!docs)
      return ReplyError(c, *hooks, 500, "api.error.failed_to_read_collection_5094f8", docs.error());
    base::Json list = base::Json::array();
    for (const auto& d : *docs) list.push_back(service::ToJson(d));
    c.JsonReply(200, base::Json{{"docs", std::move(list)}});
  };
}

// A failed lookup answers 400 here, whereas adding or removing a mark answers 500.
http::HandlerFunc GetFavorite(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.failed_to_query_collection_status_3f9149";
    std::string path = c.req.QueryValue("path");
    if (path.empty()) return ReplyError(c, *hooks, 400, kNeedDocPath);
    if (RefusedMetadataPath(c, *hooks, path, kFailed)) return;
    // The result wraps a bool, so two tests must be kept apart: !on means the lookup failed, while
    // *on is the mark. A document without a mark is a normal 200 with favorited false.
    auto on = service::IsFavorite(path);
    if (!on) return ReplyError(c, *hooks, 400, kFailed, on.error());
    c.JsonReply(200, base::Json{{"favorited", *on}, {"path", path}});
  };
}

// Takes the path from the JSON body, while the lookup and the removal take it from the query
// string.
http::HandlerFunc AddFavorite(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.collection_failed_d7ae21";
    std::string path;
    if (!DecodeBody(c.req, {{"path", &path, true}}))
      return ReplyError(c, *hooks, 400, kNeedDocPath);
    if (RefusedMetadataPath(c, *hooks, path, kFailed)) return;
    if (Status s = service::AddFavorite(path); !s)
      return ReplyError(c, *hooks, 500, kFailed, s.error());
    ReplyOk(c, "收藏成功", path);
  };
}

http::HandlerFunc RemoveFavorite(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.failed_to_cancel_collection_16f2dd";
    std::string path = c.req.QueryValue("path");
    if (path.empty()) return ReplyError(c, *hooks, 400, kNeedDocPath);
    if (RefusedMetadataPath(c, *hooks, path, kFailed)) return;
    // Only a failed Status produces an error. Whether removing a mark that is not there counts as
    // a failure is decided by the service.
    if (Status s = service::RemoveFavorite(path); !s)
      return ReplyError(c, *hooks, 500, kFailed, s.error());
    ReplyOk(c, "已取消收藏", path);
  };
}

}  // namespace tolv::controller
