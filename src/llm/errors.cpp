/*
 * Defines the error kinds of the AI client and sorts errors for the retry logic. Configuration
 * errors take their text from the message catalog, while failed replies carry an HTTPErrorDetail
 * whose status decides between retryable and permanent. The two answers are not opposites: a 409,
 * a cancellation or an empty Error is neither.
 */
#include "llm/errors.h"

#include "localize/localize.h"

namespace tolv::llm {
namespace {

constexpr const char* kKeyNoChat =
    "service.error.no_ai_large_model_configured_yet_please_fill_in_9aa417";
constexpr const char* kKeyNoVision =
    "service.error.the_current_text_model_does_not_support_pictures_0e78d7";
constexpr const char* kKeyNoSearch =
    "service.error.the_current_configuration_does_not_support_netwo_c379a0";
constexpr const char* kKeyNoEmbed =
    "service.error.no_embedded_model_configured_semantic_search_clo_05b2ac";

Error CatalogKind(const ErrorKind& kind, const char* key) {
  // The text is the zh-CN entry; the kind is what callers should test.
  return Error(kind, localize::catalog::Value(key, "zh-CN"));
}

}  // namespace

const ErrorKind kErrNoChatModel{"no chat model configured"};
const ErrorKind kErrNoVisionModel{"no vision model configured"};
const ErrorKind kErrNoWebSearch{"no web search configured"};
const ErrorKind kErrNoEmbeddingModel{"no embedding model configured"};
const ErrorKind kErrAPI{"AI service error"};
const ErrorKind kErrHTTPStatus{"AI service request failed"};
const ErrorKind kErrNetwork{"network error"};
const ErrorKind kErrHostLookup{"host name lookup failed"};
const ErrorKind kErrRequestFailed{"request failed"};
const ErrorKind kErrPlainTextKey{"API key refused over plain http"};

Error NoChatModelError() { return CatalogKind(kErrNoChatModel, kKeyNoChat); }
Error NoVisionModelError() { return CatalogKind(kErrNoVisionModel, kKeyNoVision); }
Error NoWebSearchError() { return CatalogKind(kErrNoWebSearch, kKeyNoSearch); }
Error NoEmbeddingModelError() { return CatalogKind(kErrNoEmbeddingModel, kKeyNoEmbed); }

bool IsAIConfigError(const Error& err) {
  for (const ErrorKind* k : kAIConfigErrors)
    if (Is(err, *k)) return true;
  return false;
}

int HTTPStatusOf(const Error& err) {
  const HTTPErrorDetail* d = base::FindDetail<HTTPErrorDetail>(err);
  // 0 means that no reply status is attached, as with a network failure.
  return d ? d->status : 0;
}

bool IsRetryableAIError(const Error& err) {
  if (err.empty()) return false;
  if (Is(err, base::kErrCanceled) || Is(err, base::kErrDeadline)) return false;
  if (Is(err, kErrAPI) || Is(err, kErrHTTPStatus)) {
    int status = HTTPStatusOf(err);
    // 429 asks the client to slow down and 5xx blames the server, so a later attempt may succeed.
    return status == 429 || status >= 500;
  }
  return Is(err, kErrNetwork);
}

bool IsPermanentAIError(const Error& err) {
  if (err.empty()) return false;
  // Tested first, as these errors have no status to judge by.
  if (IsAIConfigError(err)) return true;
  if (Is(err, base::kErrCanceled) || Is(err, base::kErrDeadline)) return false;
  if (Is(err, kErrAPI) || Is(err, kErrHTTPStatus)) {
    int status = HTTPStatusOf(err);
    return status == 400 || status == 401 || status == 403 || status == 404;
  }
  return false;
}

}  // namespace tolv::llm
