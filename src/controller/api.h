// What every JSON handler of the /api group shares: error replies from catalog keys in the
// request's language, decoding a JSON body into fixed fields, and the query parameter rules.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// The request's locale ("zh-CN" or "en-US") as every handler reply speaks it.
std::string ReplyLocale(const http::Request& req, const FrontHooks& hooks);

// error(K): {"error": <catalog text of `key` in the request's locale>}.
void ReplyError(http::Ctx& c, const FrontHooks& hooks, int status, std::string_view key);
// error(K, detail): the same with its {{detail}} argument set to `detail`'s message, translated
// for English requests.
void ReplyError(http::Ctx& c, const FrontHooks& hooks, int status, std::string_view key,
                const Error& detail);
// {"error": text} with a text the caller already made.
void ReplyErrorText(http::Ctx& c, int status, std::string text);

// One key of a JSON body record and where its value goes. A key absent or null leaves the
// target as it is; a value of another type fails the decode. `required` means present with a
// non-zero value (a non-empty string, true, a non-zero number, a non-empty list).
struct BodyField {
  using Target =
      std::variant<std::string*, bool*, int64_t*, double*, std::vector<std::string>*, base::Json*>;
  std::string_view key;
  Target target;
  bool required = false;
};

inline constexpr size_t kDefaultBodyLimit = 8u << 20;

// Decodes the request body, a JSON object of at most `max_bytes`, into `fields`; keys the
// record does not name are ignored. False for a body that does not decode, is too large, is
// not an object, holds a value of the wrong type or lacks a required key.
bool DecodeBody(const http::Request& req, std::initializer_list<BodyField> fields,
                size_t max_bytes = kDefaultBodyLimit);
// The same on a parsed object (for bodies a handler must inspect first).
bool DecodeFields(const base::Json& object, std::initializer_list<BodyField> fields);

// A flag query parameter: on only when its value is exactly "1".
bool FlagParam(const http::Request& req, std::string_view name);
// A base-10 integer query parameter; absent, unparsable or outside [min, max] gives `def`.
int64_t IntParam(const http::Request& req, std::string_view name, int64_t def, int64_t min,
                 int64_t max);

}  // namespace tolv::controller
