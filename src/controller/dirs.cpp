/*
 * Serves the notes folder tree and the changes to it: each handler decodes its input, checks the
 * paths, calls the service layer on the current vault and turns the outcome into JSON. The
 * factories capture the hooks pointer, not a copy, so the hooks must outlive the returned
 * handlers. Every early exit has already sent its error reply, and the handler must return at once
 * to avoid a second one. Success messages are fixed texts, while errors follow the request's
 * locale.
 */
#include "controller/dirs.h"

#include "base/json_util.h"
#include "base/path_util.h"
#include "controller/api.h"
#include "coordination/editor_errors.h"
#include "localize/localize.h"
#include "service/doc_delete.h"
#include "service/doc_move.h"
#include "service/doc_tree.h"
#include "service/safe_path.h"
#include "service/vault_scope.h"

namespace tolv::controller {
namespace {

constexpr std::string_view kNeedDirPath = "api.error.please_provide_a_directory_path_cad84a";

// The route's checked path: the illegal-path error for one that leaves the vault or lies in a
// metadata folder, answered with `status` and the route's failure message.
std::optional<vault::RelPath> CheckedPath(http::Ctx& c, const FrontHooks& hooks,
                                          std::string_view path, int status, std::string_view key) {
  auto rel = service::ParseContentPath(path);
  if (!rel) {
    // The metadata folders are refused as bad input whatever the route's usual status is.
    auto plain = vault::RelPath::Parse(path);
    // The second parse tells the two refusals apart: a path that is well formed but not allowed as
    // content gets 400, and one that does not parse at all gets the route's status. An empty
    // result means the reply has been sent.
    ReplyError(c, hooks, plain ? 400 : status, key, rel.error());
    return std::nullopt;
  }
  return *rel;
}

void ReplyMoved(http::Ctx& c, const FrontHooks& hooks, std::string_view message,
                std::string_view failed_key, const service::Relocated& r) {
  // The path in the reply is the one the service reports after the move or rename, not the one
  // requested.
  if (!r.status) return ReplyError(c, hooks, 400, failed_key, r.status.error());
  c.JsonReply(200, base::Json{{"message", message}, {"path", r.path}});
}

}  // namespace

http::HandlerFunc GetDirTree(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    // The scope is taken once, so creating the folder and scanning it refer to the same vault even
    // if the current vault changes meanwhile.
    service::VaultScope scope = service::VaultScope::Current();
    // A fresh vault may lack the notes folder; the scan reports what still fails.
    (void)service::CreateDir(scope, *vault::RelPath::Parse("personal/post"));
    auto tree = service::ScanDir(c.req.ctx, scope.paths.post_dir, scope.paths.document_dir);
    if (!tree)
      return ReplyError(c, *hooks, 500,
                        "api.error.failed_to_read_directory_of_knowledge_documents_01d35c",
                        tree.error());
    c.JsonReply(200, base::Json{{"tree", service::ToJson(*tree)}});
  };
}

http::HandlerFunc CreateDir(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.failed_to_create_directory_249362";
    std::string path;
    if (!DecodeBody(c.req, {{"path", &path, true}}))
      return ReplyError(c, *hooks, 400, kNeedDirPath);
    // The parsed path goes to the service, but the success reply echoes the string the client
    // sent.
    auto rel = CheckedPath(c, *hooks, path, 500, kFailed);
    if (!rel) return;
    if (Status s = service::CreateDir(service::VaultScope::Current(), *rel); !s)
      return ReplyError(c, *hooks, 500, kFailed, s.error());
    c.JsonReply(200, base::Json{{"message", "目录创建成功"}, {"path", path}});
  };
}

http::HandlerFunc DeleteDir(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.failed_to_delete_directory_02c9a0";
    std::string path = c.req.QueryValue("path");
    if (path.empty()) return ReplyError(c, *hooks, 400, kNeedDirPath);
    std::string confirmation;
    // The confirmation must be exactly "DELETE", in capitals. A missing or undecodable body gets
    // the same reply as a wrong word, and nothing is deleted before this passes.
    if (!DecodeBody(c.req, {{"confirmation", &confirmation}}) || confirmation != "DELETE")
      return ReplyError(c, *hooks, 400, "api.error.directory_delete_confirmation");
    auto rel = CheckedPath(c, *hooks, path, 500, kFailed);
    if (!rel) return;
    // The parsed path served as a check; the service receives the original string, as it also does
    // for move and rename.
    Status done = service::DeleteDir(service::VaultScope::Current(), path);
    if (!done) {
      // This error gets its own catalog text as the detail in place of the error's message. The
      // detail is then a plain string rather than an Error, so the reply is put together here and
      // sent with ReplyErrorText.
      if (Is(done.error(), coordination::kErrSyncEditorCheckpointRequired)) {
        std::string locale = ReplyLocale(c.req, *hooks);
        return ReplyErrorText(
            c, 500,
            localize::Message(
                locale, kFailed,
                {{"detail", localize::Message(locale, "api.error.directory_delete_peer_busy")}}));
      }
      return ReplyError(c, *hooks, 500, kFailed, done.error());
    }
    c.JsonReply(200, base::Json{{"message", "目录删除成功"}, {"path", path}});
  };
}

http::HandlerFunc MoveEntry(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.moving_failed_29d535";
    std::string src, dst_dir, dst_vault;
    if (!DecodeBody(c.req,
                    {{"src", &src, true}, {"dst_dir", &dst_dir, true}, {"dst_vault", &dst_vault}}))
      return ReplyError(c, *hooks, 400,
                        "api.error.please_provide_a_source_path_and_target_director_d0b87a");
    // The || stops at the first refused path, so a request with two bad paths still gets a single
    // error reply.
    if (!CheckedPath(c, *hooks, src, 400, kFailed) ||
        !CheckedPath(c, *hooks, dst_dir, 400, kFailed))
      return;
    service::VaultScope scope = service::VaultScope::Current();
    // An empty dst_vault means the current vault. Both sides are cleaned first, so two spellings
    // that clean to the same path count as the same vault; any other is refused before the service
    // is called.
    if (!dst_vault.empty() && base::CleanPath(dst_vault) != base::CleanPath(scope.paths.vault_root))
      return ReplyError(c, *hooks, 400, kFailed,
                        localize::NewError("service.error.move_to_other_vault_unsupported"));
    ReplyMoved(c, *hooks, "移动成功", kFailed, service::MoveEntry(scope, src, dst_dir));
  };
}

http::HandlerFunc SetDirOrder(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.could_not_save_the_order_738db4";
    std::string parent;
    std::vector<std::string> names;
    // Names is optional: when the key is absent or null, the service is called with an empty list.
    if (!DecodeBody(c.req, {{"parent", &parent, true}, {"names", &names}}))
      return ReplyError(c, *hooks, 400,
                        "api.error.please_provide_a_parent_directory_and_sorting_31b1d4");
    auto rel = CheckedPath(c, *hooks, parent, 400, kFailed);
    if (!rel) return;
    // Unlike the other changes here, this call takes no vault scope, just the checked parent path
    // and the names in the order given.
    if (Status s = service::SetDirOrder(*rel, names); !s)
      return ReplyError(c, *hooks, 400, kFailed, s.error());
    c.JsonReply(200, base::Json{{"message", "排序已保存"}});
  };
}

http::HandlerFunc RenameEntry(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    constexpr std::string_view kFailed = "api.error.could_not_rename_c495f3";
    std::string src, new_name;
    if (!DecodeBody(c.req, {{"src", &src, true}, {"new_name", &new_name, true}}))
      return ReplyError(c, *hooks, 400, "api.error.please_provide_source_path_and_new_name_f13bd1");
    // The check covers the source alone; the new name goes to the service as received, and an
    // error from there comes back through ReplyMoved as 400.
    if (!CheckedPath(c, *hooks, src, 400, kFailed)) return;
    ReplyMoved(c, *hooks, "重命名成功", kFailed,
               service::RenameEntry(service::VaultScope::Current(), src, new_name));
  };
}

}  // namespace tolv::controller
