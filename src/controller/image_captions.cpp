/*
 * Serves the caption of one image: read it, replace it with the user's text, or have it described
 * again. Each handler checks its input first, then calls the service on the current vault and
 * turns the outcome into JSON. Input errors use fixed message keys, while service errors are
 * translated from the error itself.
 */
#include "controller/image_captions.h"

#include <chrono>
#include <string>

#include "base/json_util.h"
#include "controller/api.h"
#include "localize/localize.h"
#include "service/image_captions.h"
#include "service/vault_scope.h"

namespace tolv::controller {
namespace {

constexpr std::string_view kInvalidRequest = "api.error.invalid_request_3e64ed";
constexpr std::chrono::seconds kReDescribeLimit{60};

// Unlike ReplyError with a key, this sends the service's own error, put into the request's
// language, with the status the caller picks.
void ReplyFailure(http::Ctx& c, const FrontHooks& hooks, int status, const Error& err) {
  ReplyErrorText(c, status, localize::Translate(ReplyLocale(c.req, hooks), err));
}

}  // namespace

http::HandlerFunc GetImageCaption(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string src = c.req.QueryValue("src");
    if (src.empty()) {
      ReplyError(c, *hooks, 400, "api.error.missing_src_arguments_c07311");
      return;
    }
    auto info = service::GetImageCaptionInfo(service::VaultScope::Current(), src);
    if (!info) {
      ReplyFailure(c, *hooks, 400, info.error());
      return;
    }
    c.JsonReply(200, info->ToJson());
  };
}

http::HandlerFunc SaveImageCaption(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string src, caption;
    // The trailing true marks a field as required: a body with src but no caption is refused here,
    // while a blank caption gets through and is refused by the service.
    if (!DecodeBody(c.req, {{"src", &src, true}, {"caption", &caption, true}})) {
      ReplyError(c, *hooks, 400, kInvalidRequest);
      return;
    }
    auto n = service::SetImageCaption(service::VaultScope::Current(), src, caption);
    if (!n) {
      ReplyFailure(c, *hooks, 400, n.error());
      return;
    }
    c.JsonReply(200, base::Json{{"message", "已保存人工描述"}, {"reindexed", *n}});
  };
}

http::HandlerFunc ReOCRImage(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string src;
    if (!DecodeBody(c.req, {{"src", &src, true}})) {
      ReplyError(c, *hooks, 400, kInvalidRequest);
      return;
    }
    // Built on the request's own context, so the limit comes on top of whatever already bounds the
    // request.
    Context ctx = Context::WithTimeout(c.req.ctx, kReDescribeLimit);
    auto r = service::ReOCRImage(ctx, service::VaultScope::Current(), src);
    // A failure does not bring the old caption back: with no vision model, a later read finds
    // nothing cached.
    if (!r) {
      ReplyFailure(c, *hooks, 500, r.error());
      return;
    }
    c.JsonReply(200, base::Json{{"caption", r->caption}, {"reindexed", r->reindexed}});
  };
}

}  // namespace tolv::controller
