// JSON bodies: our parsing and serialising, and the decoding of a request body by a handler
// (POST /api/setup/sample {locale, reuse_open_sample}). Input: the body.
#include <string>

#include "base/json_util.h"
#include "controller/setup_sample.h"
#include "fuzz/fuzz_check.h"

namespace {

using tolv::base::Json;

// Every way we write a value reads back as the same value.
void CheckRoundTrip(const Json& j) {
  for (tolv::base::JsonOptions opts :
       {tolv::base::JsonOptions{.indent = false}, tolv::base::JsonOptions{.indent = true},
        tolv::base::JsonOptions{.indent = false, .escape_html = true}}) {
    std::string text = tolv::base::DumpJson(j, opts);
    if (opts.escape_html) TOLV_FUZZ_CHECK(text.find_first_of("<>&") == std::string::npos);
    auto again = tolv::base::ParseJson(text);
    TOLV_FUZZ_CHECK(again.has_value());
    TOLV_FUZZ_CHECK(*again == j);
  }
}

// What the handler asked of the vault side.
struct Calls {
  std::string locale;
  int ensure = 0;
};

tolv::controller::FrontHooks FakeHooks(Calls& calls) {
  tolv::controller::FrontHooks h;
  h.current_vault = [] { return std::string(); };
  h.sample_vault_locale = [](const std::string&) { return std::string(); };
  h.ensure_sample_vault =
      [&calls](const std::string& locale,
               const tolv::base::EmbeddedTree*) -> tolv::Result<tolv::controller::SampleVaultLaid> {
    ++calls.ensure;
    calls.locale = locale;
    return tolv::Fail(tolv::Error("no vaults here"));
  };
  h.reply_nesting_conflict = [](tolv::http::Ctx&, const tolv::Error&) { return false; };
  return h;
}

void CheckSampleRequest(std::string_view body, const tolv::Result<Json>& parsed) {
  Calls calls;
  tolv::controller::FrontHooks hooks = FakeHooks(calls);
  tolv::http::HandlerFunc handler = tolv::controller::OpenSampleVault(&hooks, {});
  tolv::http::Request req;
  tolv::http::Response res;
  req.method = "POST";
  req.body.data = std::string(body);
  req.body.size = body.size();
  tolv::http::Ctx c(req, res, nullptr);
  handler(c);
  // The reply is always a JSON object with an error: the fake vault side fails.
  auto reply = tolv::base::ParseJson(res.body);
  TOLV_FUZZ_CHECK(reply.has_value() && reply->is_object() && (*reply)["error"].is_string());
  if (res.status == 400) {
    TOLV_FUZZ_CHECK(calls.ensure == 0);
    return;
  }
  // Only a well-formed object naming a supported locale gets as far as the vault side.
  TOLV_FUZZ_CHECK(res.status == 500 && calls.ensure == 1);
  TOLV_FUZZ_CHECK(calls.locale == "zh-CN" || calls.locale == "en-US");
  TOLV_FUZZ_CHECK(parsed.has_value() && parsed->is_object());
  TOLV_FUZZ_CHECK(parsed->value("locale", Json()) == calls.locale);
  const Json reuse = parsed->value("reuse_open_sample", Json());
  TOLV_FUZZ_CHECK(reuse.is_null() || reuse.is_boolean());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = tolv::fuzz::AsView(data, size);
  auto parsed = tolv::base::ParseJson(body);
  if (parsed) {
    CheckRoundTrip(*parsed);
  } else {
    TOLV_FUZZ_CHECK(parsed.error().message().starts_with("invalid JSON"));
  }
  CheckSampleRequest(body, parsed);
  return 0;
}
