/*
 * Performs one HTTP exchange over libcurl and hands the reply to a sink as it arrives. The libcurl
 * transport blocks its caller while a private multi handle runs the transfer; the callbacks share
 * one `Exchange` on the stack, which records the reply head and why the exchange was stopped, and
 * the end of the round trip turns that record into a single result. Requests that carry a key over
 * plain http are judged by address, before the transfer for literals and once connected for names.
 * Two wrapping transports rewrite JSON bodies and then pass the request on to the transport they
 * hold.
 */
#include "llm/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <mutex>

#include "base/user_dirs.h"
#include "llm/errors.h"

namespace tolv::llm {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// plain char can give for non-ASCII bytes.
std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A peer that closes a TLS connection under a write would end the process: writes on
    // sockets report EPIPE instead. libcurl leaves this to us when it may not touch signals.
    struct sigaction old{};
    // Only the default action is replaced; a handler that the program installed itself stays in
    // place.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      std::signal(SIGPIPE, SIG_IGN);
  });
}

// The scheme and host of a URL as libcurl parses it; empty texts when it does not parse.
std::pair<std::string, std::string> SchemeAndHost(const std::string& url) {
  std::pair<std::string, std::string> out;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) out.first = LowerText(part);
    curl_free(part);
    // Reset after the free, so that a failed host lookup does not free the scheme text a second
    // time.
    part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) out.second = LowerText(part);
    curl_free(part);
  }
  curl_url_cleanup(u);
  // libcurl gives an IPv6 host in brackets, which inet_pton rejects: "[::1]" becomes "::1".
  if (out.second.size() >= 2 && out.second.front() == '[' && out.second.back() == ']')
    out.second = out.second.substr(1, out.second.size() - 2);
  return out;
}

bool CarriesKey(const Headers& headers) {
  // Copied into a string because the header value is a temporary that ends with this statement.
  std::string auth(TrimView(HeaderValue(headers, "Authorization")));
  if (auth.empty()) return false;
  std::string lower = LowerText(auth);
  // A bearer scheme with nothing after it counts as no key, so a keyless local or remote service
  // can be called over http. "Bearer " is trimmed to "Bearer", and the text after its six letters
  // is empty. Any other non-empty value counts as a key.
  if (lower.starts_with("bearer")) return !TrimView(std::string_view(auth).substr(6)).empty();
  return true;
}

// One exchange as libcurl's callbacks see it.
struct Exchange {
  ResponseSink* sink = nullptr;
  int status = 0;
  Headers headers;
  bool head_sent = false;
  // Kept here because a callback can only tell libcurl to stop, not why.
  std::optional<Error> sink_error;
  bool check_local = false;
  // Set only when the connected address was refused; non-empty is what marks the refusal.
  std::string refused_ip;
};

// The flag is set before the sink is called, so the head is not offered again even when the sink
// fails.
Status DeliverHead(Exchange& ex) {
  ex.head_sent = true;
  return ex.sink->OnHead(ex.status, ex.headers);
}

// libcurl calls this once per header line, line end included. Returning a count other than the one
// received makes it abort the transfer, which is how a sink error stops the exchange.
size_t OnHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    size_t sp = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200, and so does
    // "HTTP/2 200". A line without a space gives 0.
    ex->status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    // Each status line starts a new head, so fields of an interim reply do not leak into the one
    // that follows.
    ex->headers.clear();
    return len;
  }
  if (line.empty()) {
    // The end of an interim (1xx) head is not the reply's.
    if (ex->status >= 200 && !ex->head_sent) {
      if (Status st = DeliverHead(*ex); !st) {
        ex->sink_error = st.error();
        return 0;
      }
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    ex->headers.emplace_back(std::string(TrimView(line.substr(0, colon))),
                             std::string(TrimView(line.substr(colon + 1))));
  return len;
}

size_t OnBodyBytes(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  // The sink must see the head before any body bytes, so it is delivered here if the header lines
  // have not already done so.
  if (!ex->head_sent) {
    if (Status st = DeliverHead(*ex); !st) {
      ex->sink_error = st.error();
      return 0;
    }
  }
  if (Status st = ex->sink->OnBody(std::string_view(data, len)); !st) {
    ex->sink_error = st.error();
    return 0;
  }
  return len;
}

// Runs once the connection stands and before the request goes out.
int BeforeRequest(void* user, char* conn_primary_ip, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  // The check uses the address actually connected to, not a separate lookup whose answer could
  // differ. Aborting here keeps the request, and the key in it, from being sent.
  if (ex->check_local && !internal::IsLocalAddress(conn_primary_ip)) {
    ex->refused_ip = conn_primary_ip;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

Error PlainKeyError(std::string_view host) {
  return Error(kErrPlainTextKey,
               fmt::format("refusing to send an API key over plain http to {}: use https, or a "
                           "loopback or private-network address",
                           host));
}

// Prefers the detail text libcurl wrote for this transfer and falls back to the general text of
// the code when that is empty. Codes not listed, such as a failed certificate check, become
// kErrRequestFailed rather than a network error.
Error CurlError(CURLcode code, const char* detail, const std::string& method,
                const std::string& url) {
  std::string text = detail && *detail ? detail : curl_easy_strerror(code);
  std::string message = fmt::format("{} \"{}\": {}", method, url, text);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      // A failed lookup is reported as a network error that carries a kErrHostLookup error inside
      // it, with the same message.
      return Error::WrapAs(kErrNetwork, message, Error(kErrHostLookup, message));
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Error(kErrNetwork, message);
    default:
      return Error(kErrRequestFailed, message);
  }
}

// Wakes the transfer loop when the context is cancelled; the handle may be gone by then.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
};

// Has no fields: every handle, list and buffer belongs to one call, which is what lets exchanges
// run at once on one shared object.
class CurlTransport : public Transport {
 public:
  // The callbacks run inside curl_multi_perform, so the sink is called on the caller's thread and
  // pointers to locals such as `ex` and `errbuf` stay valid for the whole transfer.
  Status RoundTrip(HTTPRequest req, ResponseSink& sink) const override {
    GlobalInit();
    TOLV_CHECK(req.ctx.Check());
    Exchange ex;
    ex.sink = &sink;
    auto [scheme, host] = SchemeAndHost(req.url);
    if (scheme == "http" && CarriesKey(req.headers)) {
      // An address literal is judged at once; a name by the address it connects to.
      in6_addr a6;
      in_addr a4;
      bool literal =
          inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
      // Returns before any handle exists, so there is nothing to release yet.
      if (literal && !internal::IsLocalAddress(host)) return Fail(PlainKeyError(host));
      ex.check_local = true;
    }

    CURL* h = curl_easy_init();
    if (!h) return Fail(Error(kErrRequestFailed, "cannot create an HTTP handle"));
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* hdrs = nullptr;
    for (const auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
    // A header name with no value removes that header. Otherwise libcurl may add "Expect:
    // 100-continue" to larger bodies and wait for an interim reply before sending them.
    hdrs = curl_slist_append(hdrs, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    // Keeps libcurl from using signals, which are process-wide and would disturb other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBodyBytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &BeforeRequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Streams of many small events: fewer, larger reads.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
    if (req.body) {
      // The explicit size lets the body hold zero bytes. libcurl does not copy the body given
      // through CURLOPT_POSTFIELDS, so `req.body` must stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    }
    // Setting the post fields already selects POST, so only the other combinations need a method.
    // CURLOPT_CUSTOMREQUEST changes just the method word that is sent.
    if (req.method != "POST" || !req.body) {
      if (req.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      }
    }
    // Holding the shared pointer keeps this snapshot alive while it is read, even if the settings
    // are replaced meanwhile.
    std::shared_ptr<const ClientSettings> settings = Settings().Get();
    curl_slist* connect_to = nullptr;
    for (const std::string& c : settings->connect_to)
      connect_to = curl_slist_append(connect_to, c.c_str());
    if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
    const std::string& ca = settings->extra_ca_pem;
    if (!ca.empty()) {
      curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }

    CURLM* multi = curl_multi_init();
    curl_multi_add_handle(multi, h);
    auto waker = std::make_shared<Waker>();
    waker->multi = multi;
    // Cancellation may come from another thread while the loop sleeps in poll. curl_multi_wakeup
    // may be called from there, and the lock keeps the multi handle from being torn down during
    // the call. The callback shares ownership of the waker, so it can still run after this
    // function returns and then finds a null handle.
    uint64_t cancel_id = req.ctx.OnCancel([waker] {
      std::lock_guard lk(waker->mu);
      if (waker->multi) curl_multi_wakeup(waker->multi);
    });
    bool ended_by_context = false;
    int running = 1;
    // Each round moves data, then checks the context, then sleeps until there is socket activity,
    // a wakeup or the time limit. A transfer that finishes in the same round as a cancellation
    // counts as finished, because `running` is tested first.
    while (running) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (!running) break;
      if (req.ctx.Done()) {
        ended_by_context = true;
        break;
      }
      int wait_ms = 250;
      if (auto dl = req.ctx.Deadline()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now());
        // The duration is cut to whole milliseconds, so one is added to avoid waking just before
        // the deadline: 40.6 ms left waits 41. A deadline already passed waits 0, and ten seconds
        // left waits 250.
        wait_ms = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 250));
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    // The result is read before the handle is removed, since removing it also drops its pending
    // message.
    CURLcode code = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) code = msg->data.result;
    req.ctx.Unregister(cancel_id);
    {
      // Must come before the multi handle is cleaned up; a late cancellation then sees null and
      // does nothing.
      std::lock_guard lk(waker->mu);
      waker->multi = nullptr;
    }
    // The easy handle leaves the multi handle before either is cleaned up, and the lists are freed
    // last because the easy handle refers to them without copying.
    curl_multi_remove_handle(multi, h);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(h);
    curl_slist_free_all(hdrs);
    curl_slist_free_all(connect_to);

    // Our own reasons are tested before libcurl's code. A callback that stops the transfer also
    // leaves a failure code, which would otherwise hide the sink's error or the refusal behind a
    // general request failure.
    if (ended_by_context) return Fail(req.ctx.Err());
    if (ex.sink_error) return Fail(*ex.sink_error);
    if (!ex.refused_ip.empty()) return Fail(PlainKeyError(host));
    if (code != CURLE_OK) {
      // The context may have ended after the loop's last check; its error then takes precedence
      // over the transfer's.
      if (req.ctx.Done()) return Fail(req.ctx.Err());
      return Fail(CurlError(code, errbuf, req.method, req.url));
    }
    if (!ex.head_sent) {
      if (ex.status < 200)
        return Fail(Error(kErrNetwork, fmt::format("{} \"{}\": no reply", req.method, req.url)));
      TOLV_CHECK(DeliverHead(ex));
    }
    return sink.OnEnd();
  }
};

// The body as a JSON object, or nullopt when it is not one.
std::optional<base::Json> BodyObject(const std::string& body) {
  // Unparsable text and JSON of other kinds, such as an array, both give nullopt, and the wrappers
  // then leave the body as it was.
  auto parsed = base::ParseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::string HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          // Sizes are compared first because std::equal reads as many characters from `name` as
          // `k` holds.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  return "";
}

std::shared_ptr<const Transport> DefaultTransport() {
  static const std::shared_ptr<const Transport> kTransport = std::make_shared<CurlTransport>();
  return kTransport;
}

// A changed body is written out again in full, so its spacing may differ from the caller's. When
// wrappers are stacked, the outer one edits first and an inner one that sets the same member wins.
Status ThinkingTransport::RoundTrip(HTTPRequest request, ResponseSink& sink) const {
  if (request.body) {
    if (auto obj = BodyObject(*request.body)) {
      (*obj)["thinking"] = base::Json{{"type", mode_}};
      request.body = base::DumpJsonCompact(*obj);
    }
  }
  return base_->RoundTrip(std::move(request), sink);
}

// The merge is one level deep: {"a":{"x":1}} patched with {"a":{"y":2}} becomes {"a":{"y":2}}.
// With an empty patch the body is not even parsed and goes out byte for byte.
Status BodyPatchTransport::RoundTrip(HTTPRequest request, ResponseSink& sink) const {
  if (request.body && patch_.is_object() && !patch_.empty()) {
    if (auto obj = BodyObject(*request.body)) {
      for (const auto& [k, v] : patch_.items()) (*obj)[k] = v;
      request.body = base::DumpJsonCompact(*obj);
    }
  }
  return base_->RoundTrip(std::move(request), sink);
}

base::Seam<ClientSettings>& Settings() {
  // Never destroyed: a model call on a background thread may still read it while the process
  // exits.
  static auto* seam = new base::Seam<ClientSettings>([] {
    ClientSettings s;
    s.config_path = &base::AIConfigPath;
    return s;
  }());
  return *seam;
}

namespace internal {

// Accepts numeric addresses only; a name, even "localhost", gives false.
bool IsLocalAddress(std::string_view ip_text) {
  std::string ip(ip_text);
  in_addr a4;
  if (inet_pton(AF_INET, ip.c_str(), &a4) == 1) {
    uint32_t a = ntohl(a4.s_addr);
    return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == (172u << 4 | 1) ||
           (a >> 16) == (192u << 8 | 168) || (a >> 16) == (169u << 8 | 254);
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, ip.c_str(), &a6) == 1) {
    const uint8_t* b = a6.s6_addr;
    static const uint8_t kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(b, kLoop, 16) == 0) return true;
    if ((b[0] & 0xfe) == 0xfc) return true;                  // unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // link-local
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMapped, 12) == 0) {
      char v4[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, b + 12, v4, sizeof v4);
      return IsLocalAddress(v4);
    }
  }
  return false;
}

}  // namespace internal

}  // namespace tolv::llm
