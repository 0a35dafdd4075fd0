/*
 * Connects file manager actions, attachment opening and the listing of move targets to their
 * services. Each handler validates what it can, makes one service call and replies with a fixed
 * message or a JSON list. Service errors go out as their own text, while unusable request bodies
 * use a message key, which is why only the handlers that read a body take hooks.
 */
#include "controller/file_actions.h"

#include "base/json_util.h"
#include "controller/api.h"
#include "service/move_targets.h"
#include "service/open_reveal.h"
#include "service/safe_path.h"
#include "vault/rel_path.h"

namespace tolv::controller {
namespace {

constexpr const char* kShownMessage = "已在系统文件管理器中显示";
constexpr const char* kVaultShownMessage = "已在系统文件管理器中打开仓库目录";
constexpr const char* kOpenedMessage = "已用默认程序打开";

// An empty string is blank too, since the search finds nothing in it and returns npos.
bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

// A body that cannot be decoded and a metadata path answer 400. A path that does not parse skips
// the metadata check, goes on to the service and answers 500 if refused there.
http::HandlerFunc RevealEntry(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string path;
    if (!DecodeBody(c.req, {{"path", &path, true}})) {
      ReplyError(c, *hooks, 400, "api.error.please_provide_the_document_path_318201");
      return;
    }
    // The vault's own trees are refused as bad input before the file manager is asked.
    if (auto rel = vault::RelPath::Parse(path); rel && service::InMetadataTree(*rel)) {
      // The error is read unchecked, so ParseContentPath has to refuse every path that
      // InMetadataTree accepts.
      ReplyErrorText(c, 400, service::ParseContentPath(path).error().message());
      return;
    }
    if (Status st = service::RevealInFileManager(path); !st) {
      ReplyErrorText(c, 500, st.error().message());
      return;
    }
    c.JsonReply(200, base::Json{{"message", kShownMessage}});
  };
}

http::HandlerFunc RevealVaultDir() {
  return [](http::Ctx& c) {
    // The request supplies no path, so a failure cannot be the client's input and answers 500. The
    // handler for registered vaults makes the same call with a client path and answers 400.
    if (Status st = service::RevealVaultDirectory(""); !st) {
      ReplyErrorText(c, 500, st.error().message());
      return;
    }
    c.JsonReply(200, base::Json{{"message", kVaultShownMessage}});
  };
}

http::HandlerFunc RevealRegisteredVaultDir(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string path;
    // The blank test also keeps an empty path from reaching the service, where it would make the
    // same call as RevealVaultDir.
    if (!DecodeBody(c.req, {{"path", &path}}) || IsBlank(path)) {
      ReplyError(c, *hooks, 400, "api.error.vault_reveal_request");
      return;
    }
    if (Status st = service::RevealVaultDirectory(path); !st) {
      ReplyErrorText(c, 400, st.error().message());
      return;
    }
    c.JsonReply(200, base::Json{{"message", kVaultShownMessage}});
  };
}

http::HandlerFunc OpenAttachment(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string href;
    if (!DecodeBody(c.req, {{"href", &href, true}})) {
      ReplyError(c, *hooks, 400, "api.error.please_provide_an_attachment_path_7e4460");
      return;
    }
    // The href is passed on as received; checking and resolving it is left to the service, and any
    // refusal answers 500.
    if (Status st = service::OpenAttachment(href); !st) {
      ReplyErrorText(c, 500, st.error().message());
      return;
    }
    c.JsonReply(200, base::Json{{"message", kOpenedMessage}});
  };
}

http::HandlerFunc GetMoveTargets() {
  return [](http::Ctx& c) {
    // The folder is fixed, so the targets do not depend on anything in the request.
    auto targets = service::MoveTargetsFor("personal/post");
    if (!targets) {
      ReplyErrorText(c, 400, targets.error().message());
      return;
    }
    // An explicit array, so that no vaults gives [] and not null.
    base::Json list = base::Json::array();
    for (const service::MoveVault& v : *targets) list.push_back(service::ToJson(v));
    c.JsonReply(200, base::Json{{"vaults", std::move(list)}});
  };
}

http::HandlerFunc GetMoveTargetTree() {
  return [](http::Ctx& c) {
    // A missing vault parameter is not refused here; the service sees the value as it is, and its
    // refusal answers 400.
    auto tree = service::MoveTargetTree(c.req.ctx, c.req.QueryValue("vault"));
    if (!tree) {
      ReplyErrorText(c, 400, tree.error().message());
      return;
    }
    c.JsonReply(200, base::Json{{"tree", service::ToJson(*tree)}});
  };
}

}  // namespace tolv::controller
