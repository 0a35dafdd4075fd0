// Transport-neutral HTTP request, reply and handler-chain types shared by handlers and the
// engine. Nothing here knows the network library underneath.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/json_fwd.h"
#include "platform/unique_fd.h"

namespace tolv::http {

// ASCII text helpers for header values (blanks are space and tab).
std::string_view Trim(std::string_view s);
std::string Lower(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);

// Header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  // The first value of `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  // The first value of `name` without a copy, or null when absent. Valid until the next change.
  const std::string* Find(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value);
  // Appends one more value of `name`.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }
  void Clear() { fields_.clear(); }
  void Reserve(size_t n) { fields_.reserve(n); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Parsed query: names to their values in order of appearance.
using Query = std::map<std::string, std::vector<std::string>>;

// Percent-decodes `s`; with `plus_space`, '+' becomes ' ' (query form). Invalid escapes stay.
std::string PercentDecode(std::string_view s, bool plus_space);
// Escapes everything but unreserved characters (ALPHA DIGIT - . _ ~); ' ' becomes '+'.
std::string QueryEscape(std::string_view s);
// Parses "a=1&b=2" (no leading '?').
Query ParseQuery(std::string_view raw);
// Encodes a query with names in sorted order, values escaped.
std::string EncodeQuery(const Query& q);

// A request body: in memory, or spooled to an unlinked temporary file once it grew past the
// in-memory limit.
struct Body {
  std::string data;             // the bytes when held in memory
  platform::UniqueFd spool_fd;  // an open descriptor of the spooled bytes, else empty
  uint64_t size = 0;            // total bytes
  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();
  // Every byte (reads the spool file when spooled); empty on read failure.
  std::string ReadAll() const;
  // Every byte without a copy (a spooled body is mapped once); empty on failure.
  std::string_view View() const;

 private:
  mutable void* map_ = nullptr;
};

struct Request;

// Fills the target, path and query of `req` from a request target in origin form ("/p?q") or
// absolute form ("http://host/p?q", whose authority is returned in `authority` and then stands
// for the Host header; an absolute target without a path has the path "/"). False for any other
// form or an empty authority.
bool SplitTarget(std::string_view target, Request& req, std::optional<std::string>& authority);

struct Request {
  Request() = default;
  // A request under `context` (the server's per-request context).
  explicit Request(Context context) : ctx(std::move(context)) {}

  std::string method;     // "GET", "POST", …
  std::string target;     // the raw request target (path and query)
  std::string path;       // the percent-decoded path
  std::string raw_query;  // text after the first '?', undecoded
  Headers headers;
  Body body;
  std::string remote_addr;              // "ip:port" of the peer
  Context ctx = Context::Background();  // cancelled when the peer hangs up or the server stops
  std::map<std::string, std::string> params;  // route parameters (":name" and "*name")
  std::map<std::string, std::any> values;     // values the chain stores for later members

  // The first value of query parameter `name` ("" when absent). Parsed once.
  std::string QueryValue(std::string_view name) const;
  const Query& QueryAll() const;
  // The value of cookie `name`, or nullopt.
  std::optional<std::string> Cookie(std::string_view name) const;
  std::string Param(std::string_view name) const;

 private:
  mutable std::optional<Query> query_;
};

// The streamed part of a reply: the server installs it before the chain runs.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Sends the status line and headers with chunked framing. False when the peer is gone.
  virtual bool Begin(int status, const Headers& headers, bool compress) = 0;
  // Sends `data` at once (one chunk). False when the peer is gone.
  virtual bool Write(std::string_view data) = 0;
  // From now until the reply is done, a peer that hangs up cancels the request's context.
  virtual void WatchPeer() = 0;
};

// A reply body taken from a file: `length` bytes from `offset`. Owns the descriptor.
struct FileSpan {
  platform::UniqueFd fd;
  uint64_t offset = 0;
  uint64_t length = 0;
  FileSpan() = default;
  FileSpan(const FileSpan&) = delete;
  FileSpan& operator=(const FileSpan&) = delete;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::shared_ptr<FileSpan> file;  // when set, the body comes from this file instead
  bool compress = false;           // set by the compression member: gzip this reply when it fits
  std::string cache_key;           // non-empty: the body is an immutable file of this name, so its
                                   // compressed form may be kept
  bool close = false;              // close the connection after this reply
  bool streaming = false;          // headers already sent through the stream sink
  bool broken = false;             // the peer went away while streaming
  StreamSink* sink = nullptr;

  // Starts a streamed reply with the current status and headers. False when the peer is gone
  // or no sink is installed.
  bool BeginStream();
  // Writes one piece of a streamed reply at once (starts the stream when needed).
  bool Write(std::string_view data);
  // Call before a long wait (a fetch, a model reply): a peer that hangs up then cancels the
  // request's context. Streams and requests queued for a worker are watched anyway.
  void WatchPeer() {
    if (sink) sink->WatchPeer();
  }
};

class Ctx;
using HandlerFunc = std::function<void(Ctx&)>;
using HandlersChain = std::vector<HandlerFunc>;

// One request on its way through a chain of handlers. A member either calls Next() to run
// the rest of the chain, or ends the request with a reply (Abort*); members that return
// without either let the chain continue with the next one.
class Ctx {
 public:
  Ctx(Request& req, Response& res, const HandlersChain* chain)
      : req(req), res(res), chain_(chain) {}

  Request& req;
  Response& res;

  // Runs the members after the current one.
  void Next();
  // Stops the chain after the current member.
  void Abort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }
  // Replies `status` without a body and stops the chain.
  void AbortWithStatus(int status);
  // Replies a JSON object and stops the chain.
  void AbortWithJson(int status, const base::Json& body);
  // Replies a JSON body (compact) and leaves the chain as it is.
  void JsonReply(int status, const base::Json& body);
  void Text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  // Replies {"error": message} and stops the chain.
  void Error(int status, std::string message);
  // Runs the whole chain from the start.
  void Run();

 private:
  const HandlersChain* chain_;
  int64_t index_ = -1;
  bool aborted_ = false;
};

}  // namespace tolv::http
