/*
 * Answers the trash view's requests: listing, restoring and purging. A listing collects its reply
 * in a sorted map from two independent sources, the records of the current vault and the function
 * behind the attachment seam, so the failure of one can be treated apart from the other. Restore
 * and purge decode the same target body and check its type before they touch the vault. Restore
 * then compares that type with the stored record, to keep documents and assets on their separate
 * services.
 */
#include "controller/trash.h"

#include <sys/stat.h>

#include <any>
#include <chrono>
#include <map>
#include <string_view>

#include "base/json_util.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "controller/api.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "models/derived.h"
#include "service/trash.h"
#include "service/vault_scope.h"

namespace tolv::controller {
namespace {

constexpr std::string_view kBadTarget =
    "api.error.please_provide_the_type_of_item_to_be_recycled_w_d3155a";

// The default attachment side: the vault folder must be a real directory, as the cleanup
// session's would be; nothing is quarantined without the attachment cleanup.
Result<AttachmentTrash> ListNoAttachments(const Context&, const std::string& vault_root, bool) {
  struct stat st{};
  // Tested before lstat, because a relative path would be looked up from the process's working
  // directory.
  if (vault_root.empty() || !base::IsAbsPath(vault_root))
    return Fail(Error("vault directory must be absolute"));
  // lstat describes the last path component itself, not what it points to, so a link to a
  // directory fails the S_ISDIR test below.
  if (::lstat(vault_root.c_str(), &st) != 0) return Fail(SysError("lstat", vault_root, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(Error("vault location must be a directory, not a link"));
  return AttachmentTrash{};
}

// A record keeps its field order on the wire.
base::Json AttachmentJson(const QuarantinedAttachment& a) {
  return base::Json{{"local_generation", a.local_generation},
                    {"cloud_file_id", a.cloud_file_id},
                    {"vault", a.vault},
                    {"path", a.path},
                    {"size", a.size},
                    {"sha256", a.sha256},
                    {"receipt", a.receipt}};
}

// `doc` is not an asset kind: the listing puts every kind not named here under docs, and restore
// sends `doc` to a service of its own.
bool IsAssetKind(std::string_view kind) {
  return kind == "chat" || kind == "sheet" || kind == "mindmap" || kind == "whiteboard";
}

using Fields = std::map<std::string, base::Json>;

// The reply object with its keys in ascending byte order.
base::Json Sorted(Fields fields) {
  base::Json out = base::Json::object();
  // The map iterates in byte order and the JSON object keeps insertion order, so copying the
  // entries across is what sorts the reply.
  for (auto& [key, value] : fields) out[key] = std::move(value);
  return out;
}

// The records part: one list per kind, each most recently deleted first. A document record is
// listed only while its trash copy is still there.
Status AddTrashRecords(const service::VaultScope& scope, Fields& out) {
  // Both early exits lie before the first write to `out`, so a failed read leaves no half-filled
  // records part behind.
  auto records = TOLV_TRY(models::ListTrashDocs(scope.db));
  // Created as arrays so that a kind without records is sent as [] and not as null.
  base::Json conversations = base::Json::array(), docs = base::Json::array(),
             mindmaps = base::Json::array(), sheets = base::Json::array(),
             whiteboards = base::Json::array();
  for (const auto& rec : records) {
    if (rec.kind == "chat") {
      conversations.push_back(rec);
    } else if (rec.kind == "sheet") {
      sheets.push_back(rec);
    } else if (rec.kind == "mindmap") {
      mindmaps.push_back(rec);
    } else if (rec.kind == "whiteboard") {
      whiteboards.push_back(rec);
    } else {
      // Reached for every kind other than the four above. An error from this check ends the whole
      // records part; a missing copy just leaves the record out.
      bool present = TOLV_TRY(service::HasTrashDocumentCopy(scope.paths.trash_dir, rec));
      if (present) docs.push_back(rec);
    }
  }
  out["conversations"] = std::move(conversations);
  out["docs"] = std::move(docs);
  out["mindmaps"] = std::move(mindmaps);
  out["sheets"] = std::move(sheets);
  out["whiteboards"] = std::move(whiteboards);
  return Ok();
}

// A trash target body; false when it does not decode or its id is missing, zero or negative.
struct Target {
  std::string type;
  int64_t id = 0;
  // `all` and `job_id` are read so that purge can refuse them; restore ignores both.
  bool all = false;
  std::string job_id;
};
bool DecodeTarget(const http::Request& req, Target& t) {
  return DecodeBody(req, {{"type", &t.type, true},
                          {"id", &t.id, true},
                          {"all", &t.all},
                          {"job_id", &t.job_id}}) &&
         t.id > 0;
}

void UnknownType(http::Ctx& c, const FrontHooks& hooks, const std::string& type) {
  c.JsonReply(400,
              base::Json{{"error", localize::Message(ReplyLocale(c.req, hooks),
                                                     "api.trash.unknown_type", {{"type", type}})}});
}

// Falls through to the whiteboard text, so it relies on the caller having checked the type with
// IsAssetKind first.
std::string_view AssetRestoreFailure(std::string_view type) {
  if (type == "chat") return "api.error.restore_session_failed_8a075c";
  if (type == "sheet") return "api.trash.restore_sheet_failed";
  if (type == "mindmap") return "api.trash.restore_mindmap_failed";
  return "api.trash.restore_whiteboard_failed";
}

}  // namespace

base::Seam<TrashHooks>& TrashSeam() {
  // Allocated once and not destroyed, so the seam stays usable during static destruction at exit.
  // The default listing makes it callable before an install.
  static auto* seam = new base::Seam<TrashHooks>(TrashHooks{.attachment_trash = ListNoAttachments});
  return *seam;
}

// The handler keeps the bare `hooks` pointer, so the object behind it must outlive the handler.
http::HandlerFunc ListTrash(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string section = c.req.QueryValue("section");
    if (!section.empty() && section != "records" && section != "attachments") {
      c.AbortWithStatus(400);
      return;
    }
    c.res.headers.Set("Cache-Control", "no-store");
    Fields reply;
    // An empty section passes this test and the one for attachments below, which gives the
    // combined view.
    if (section != "attachments") {
      if (auto st = AddTrashRecords(service::VaultScope::Current(), reply); !st) {
        LOG_WARN("[trash] stored records read failed: {}", base::QuoteText(st.error().message()));
        ReplyError(c, *hooks, 500, "api.error.failed_to_read_wastebin_b5bd79", st.error());
        return;
      }
    }
    if (section != "records") {
      auto start = std::chrono::steady_clock::now();
      std::string root = hooks->current_vault();
      bool cloud = false;
      // The pointer form of any_cast yields null for another type, so a missing or mistyped value
      // counts as false instead of throwing.
      if (auto it = c.req.values.find("attachment_cleanup_cloud"); it != c.req.values.end())
        if (const bool* flag = std::any_cast<bool>(&it->second)) cloud = *flag;
      auto listed = TrashSeam()->attachment_trash(c.req.ctx, root, cloud);
      std::string elapsed = base::ShortDuration(std::chrono::steady_clock::now() - start);
      std::string locale = ReplyLocale(c.req, *hooks);
      base::Json items;  // null when the listing failed
      std::string warning, scope;
      if (!listed) {
        LOG_WARN("[trash] attachment listing failed (elapsed={}): {}", elapsed,
                 base::QuoteText(listed.error().message()));
        if (section == "attachments") {
          ReplyErrorText(c, 500, localize::Translate(locale, listed.error()));
          return;
        }
        // In the combined view the request still succeeds: `items` stays null, which tells a
        // failed listing from an empty one, and the error text takes the warning's place.
        warning = localize::Translate(locale, listed.error());
      } else {
        LOG_RESULT(!listed->warning.empty(),
                   "[trash] attachment listing finished (items={}, warning={}, elapsed={})",
                   listed->items.size(), !listed->warning.empty(), elapsed);
        items = base::Json::array();
        for (const auto& a : listed->items) items.push_back(AttachmentJson(a));
        warning = listed->warning;
        // The listing hands over a finished text and not an error that localize could translate,
        // so an English reply goes through the hook.
        if (locale == "en-US" && !warning.empty()) warning = hooks->translate_to_english(warning);
        scope = listed->local_scope;
      }
      // These keys are set just here, so a `records` reply has none of them.
      reply["attachment_local_scope"] = scope;
      reply["attachment_warning"] = warning;
      reply["attachments"] = std::move(items);
      reply["vault_path"] = root;
    }
    c.JsonReply(200, Sorted(std::move(reply)));
  };
}

http::HandlerFunc RestoreTrash(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    Target t;
    if (!DecodeTarget(c.req, t)) {
      ReplyError(c, *hooks, 400, kBadTarget);
      return;
    }
    if (t.type != "doc" && !IsAssetKind(t.type)) {
      UnknownType(c, *hooks, t.type);
      return;
    }
    auto scope = service::VaultScope::Current();
    // The document restore indexes whatever it moves back as a document, so a conversation or
    // an asset sent to it by id must not reach it; the other way round is refused as well.
    if (auto rec = models::GetTrashDoc(scope.db, t.id);
        rec && IsAssetKind(rec->kind) != IsAssetKind(t.type)) {
      // Only a mix of document and asset is refused: type `mindmap` with the id of a sheet makes
      // both IsAssetKind calls true and goes on. A failed lookup also goes on to the restore call.
      ReplyError(c, *hooks, 400,
                 t.type == "doc" ? "api.error.failed_to_restore_document_b25bf7"
                                 : AssetRestoreFailure(t.type),
                 localize::Errorf("service.error.recovery_type_not_supported_s_03024f", rec->kind));
      return;
    }
    if (t.type == "doc") {
      auto done = service::RestoreTrashDoc(scope, t.id);
      if (!done.status) {
        ReplyError(c, *hooks, 500, "api.error.failed_to_restore_document_b25bf7",
                   done.status.error());
        return;
      }
      c.JsonReply(200, base::Json{{"message", "文档已恢复"}, {"path", done.path}});
      return;
    }
    auto done = service::RestoreTrashAsset(scope, t.id);
    if (!done.status) {
      ReplyError(c, *hooks, 500, AssetRestoreFailure(t.type), done.status.error());
      return;
    }
    if (t.type == "chat") {
      c.JsonReply(200, base::Json{{"message", "会话已恢复"}});
      return;
    }
    c.JsonReply(200, base::Json{{"message", "已恢复"}, {"path", done.path}});
  };
}

http::HandlerFunc PurgeTrash(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    Target t;
    // Emptying the whole trash or a cleanup job's attachments is not done one record at a time.
    if (!DecodeTarget(c.req, t) || t.all || !t.job_id.empty()) {
      ReplyError(c, *hooks, 400, kBadTarget);
      return;
    }
    if (t.type != "doc" && !IsAssetKind(t.type)) {
      UnknownType(c, *hooks, t.type);
      return;
    }
    if (auto st = service::PurgeTrashDoc(service::VaultScope::Current(), t.id); !st) {
      ReplyError(c, *hooks, 500, "api.error.failed_to_delete_completely_6d7293", st.error());
      return;
    }
    c.JsonReply(200, base::Json{{"message", "已彻底删除"}});
  };
}

}  // namespace tolv::controller
