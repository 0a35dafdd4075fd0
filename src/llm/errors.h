// The error values of the AI client: the four configuration errors callers test for, the
// kinds of a failed HTTP exchange, and the rules that call an AI error transient or permanent.
#pragma once

#include <array>
#include <string>

#include "base/error.h"

namespace tolv::llm {

// Configuration errors, compared by identity; their messages are the catalog's Chinese texts.
extern const ErrorKind kErrNoChatModel;
extern const ErrorKind kErrNoVisionModel;
extern const ErrorKind kErrNoWebSearch;
extern const ErrorKind kErrNoEmbeddingModel;
// In this order: chat, vision, web search, embedding.
inline constexpr std::array<const ErrorKind*, 4> kAIConfigErrors = {
    &kErrNoChatModel, &kErrNoVisionModel, &kErrNoWebSearch, &kErrNoEmbeddingModel};

// The error of each configuration condition, with its catalog text.
Error NoChatModelError();
Error NoVisionModelError();
Error NoWebSearchError();
Error NoEmbeddingModelError();
// True when `err` holds one of the four configuration errors.
bool IsAIConfigError(const Error& err);

// A reply with status 400 or above whose body is an error object ({"error": {...}}).
extern const ErrorKind kErrAPI;
// A reply with status 400 or above without a usable error body.
extern const ErrorKind kErrHTTPStatus;
// No reply: the connection failed, broke or timed out.
extern const ErrorKind kErrNetwork;
// The host name could not be resolved (also a network error).
extern const ErrorKind kErrHostLookup;
// The exchange failed for a reason that is neither a reply nor the network (TLS set-up, a
// malformed URL, a reply that breaks the protocol).
extern const ErrorKind kErrRequestFailed;
// A key was about to travel unencrypted to a host that is neither loopback nor private.
extern const ErrorKind kErrPlainTextKey;

// What a failed reply carried; found with base::FindDetail<HTTPErrorDetail>.
struct HTTPErrorDetail {
  int status = 0;
  std::string body;     // at most 1 MiB of it
  std::string message;  // the error object's message, "" for a request error
};
// The HTTP status of an API or request error in `err`'s chain; 0 when there is none.
int HTTPStatusOf(const Error& err);

// Whether a retry can help: a 429 or 5xx reply, or a network failure; never after the
// caller's context ended.
bool IsRetryableAIError(const Error& err);
// Whether the error says the setup is wrong (configuration errors, 400/401/403/404).
bool IsPermanentAIError(const Error& err);

}  // namespace tolv::llm
