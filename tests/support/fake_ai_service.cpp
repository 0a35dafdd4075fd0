/*
 * Serves scripted or built-in AI replies over loopback HTTP, or HTTPS with a certificate authority
 * made for the one object, and records each request it parses. An accept thread hands each
 * connection to its own worker, which reads one request, records it, picks a reply and sends it,
 * then closes the connection. Settings, scripts and records are shared between the test and the
 * workers under mu_. cv_ carries two signals: a new request, and the stop that cuts delays and
 * stalls short. Stop must finish before the TLS context is freed, because workers still use it.
 */
#include "tests/support/fake_ai_service.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

namespace tolv::testing {
namespace {

using base::Json;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A code outside the list gets a placeholder word, so a test can send any number and still produce
// a well-formed status line.
std::string Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// UTF-8 code points of `s`, each as its own text.
std::vector<std::string> CodePoints(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    // Starting at one byte guarantees progress even on malformed text. Continuation bytes have the
    // form 10xxxxxx, so for "é" (C3 A9) the byte A9 masks to 80, n becomes 2 and both bytes stay
    // together.
    size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// ---- TLS material made for one service and trusted by nobody else.

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Builds one extension from its text form, such as "critical,CA:TRUE". The context gives the
// builder both certificates: "hash" reads the subject's public key and "keyid" reads the issuer's
// key identifier. X509_add_ext stores a copy, so the local extension is freed here.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// A null issuer makes a self-signed authority, for which signer must be the private half of key.
// Otherwise the result is a server certificate signed by the issuer's key, and alt_names lists the
// hosts it is valid for.
CertPtr MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* signer, long serial,
                 const std::string& alt_names = "") {
  CertPtr x(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  // The validity window runs from one hour ago to 24 hours ahead, so a small clock difference does
  // not make the certificate look not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 24 * 3600);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* iss = issuer ? issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(iss));
  // The public key has to be set before this, since the identifier is a hash of it. The authority
  // gets its identifier here too, and the server certificate later copies it through
  // "keyid:always", so the authority must be built first.
  AddExt(x.get(), iss, NID_subject_key_identifier, "hash");
  if (!issuer) {
    AddExt(x.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(x.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(x.get(), iss, NID_authority_key_identifier, "keyid:always");
    AddExt(x.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(x.get(), iss, NID_key_usage, "critical,digitalSignature");
    AddExt(x.get(), iss, NID_ext_key_usage, "serverAuth");
    AddExt(x.get(), iss, NID_subject_alt_name, alt_names.c_str());
  }
  // Signing comes last because the signature covers all the fields and extensions above; a later
  // change would invalidate it.
  X509_sign(x.get(), signer, EVP_sha256());
  return x;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied out before the BIO
  // is freed.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// Accepts three ways of asking for a search: a true enable_search flag, the mere presence of
// web_search_options, or a tools entry whose type is web_search.
bool WebSearchOn(const Json& body) {
  if (body.value("enable_search", false)) return true;
  if (body.contains("web_search_options")) return true;
  if (body.contains("tools") && body["tools"].is_array())
    for (const Json& t : body["tools"])
      if (t.is_object() && t.value("type", "") == "web_search") return true;
  return false;
}

}  // namespace

FakeReply FakeReply::Json(int status, const base::Json& body) {
  FakeReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// The event-stream content type alone makes Send treat the reply as a stream, so an empty event
// list still gives a chunked response.
FakeReply FakeReply::Stream(std::vector<std::string> events) {
  FakeReply r;
  r.content_type = "text/event-stream";
  r.events = std::move(events);
  return r;
}

std::string ContentEvent(std::string_view text) {
  Json delta{{"content", std::string(text)}};
  return Json{{"object", "chat.completion.chunk"},
              {"choices", Json::array({Json{{"index", 0}, {"delta", delta}}})}}
      .dump();
}

std::string ReasoningEvent(std::string_view text) {
  Json delta{{"reasoning_content", std::string(text)}};
  return Json{{"object", "chat.completion.chunk"},
              {"choices", Json::array({Json{{"index", 0}, {"delta", delta}}})}}
      .dump();
}

// Builds one fragment of a streamed tool call and leaves out whatever is not given: a negative
// index, an empty id, name or arguments, or a null extra. A call can thus be split as a client
// would meet it: first index 0 with an id and name, then index 0 with only a piece of the
// arguments.
std::string ToolCallEvent(int64_t index, std::string_view id, std::string_view name,
                          std::string_view arguments, const base::Json& extra) {
  Json frag = Json::object();
  if (index >= 0) frag["index"] = index;
  if (!id.empty()) {
    frag["id"] = std::string(id);
    frag["type"] = "function";
  }
  Json fn = Json::object();
  if (!name.empty()) fn["name"] = std::string(name);
  if (!arguments.empty()) fn["arguments"] = std::string(arguments);
  if (!fn.empty()) frag["function"] = fn;
  if (!extra.is_null()) frag["extra_content"] = extra;
  Json delta{{"tool_calls", Json::array({frag})}};
  return Json{{"object", "chat.completion.chunk"},
              {"choices", Json::array({Json{{"index", 0}, {"delta", delta}}})}}
      .dump();
}

// The choices array is empty, so a client that reads choices[0] without checking fails on this
// event. For 12 and 5 tokens the total is 17.
std::string UsageEvent(int64_t prompt, int64_t completion) {
  return Json{{"object", "chat.completion.chunk"},
              {"choices", Json::array()},
              {"usage", Json{{"prompt_tokens", prompt},
                             {"completion_tokens", completion},
                             {"total_tokens", prompt + completion}}}}
      .dump();
}

// Names match without regard to case and the first match wins. A missing header and an empty one
// both give "".
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (Lower(k) == Lower(name)) return v;
  return "";
}

base::Json RecordedRequest::JsonBody() const {
  // Parsing runs with exceptions off, so a malformed body becomes a null value. The default
  // replies test is_object() and then work as if no fields had been sent.
  auto j = base::Json::parse(body, nullptr, false);
  return j.is_discarded() ? base::Json() : j;
}

// One accepted connection, plain or TLS.
struct FakeAIService::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::mutex mu;  // guards fd against Stop's shutdown after close

  ssize_t Read(char* buf, size_t n) {
    // Any TLS result of zero or less becomes -1, while a plain socket returns 0 when the peer
    // closes. Callers must therefore treat everything up to 0 as the end.
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      return r > 0 ? r : -1;
    }
    return ::recv(fd, buf, n, 0);
  }
  bool Write(std::string_view data) {
    // A send may take only part of the data, so the loop drops what was accepted and goes on with
    // the rest.
    while (!data.empty()) {
      ssize_t w = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                      : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (w <= 0) return false;
      data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
  }
  // Wakes a worker blocked on the socket but leaves the descriptor open, since the worker still
  // owns it and closes it itself in Close.
  void Shutdown() {
    std::lock_guard lk(mu);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void Close() {
    std::lock_guard lk(mu);
    // TLS ends before the descriptor is closed because SSL_shutdown still writes its closing
    // message to it. Setting fd to -1 afterwards turns a later Shutdown into a no-op, which
    // matters because the system may reuse the number for another file.
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

FakeAIService::FakeAIService() : FakeAIService(Options{}) {}

FakeAIService::FakeAIService(Options options) : options_(options) {
  // A client that goes away under a TLS write must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, so tests can run side by side. The real number is
  // read back with getsockname after the bind.
  addr.sin_port = 0;
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    std::fprintf(stderr, "fake AI service: cannot listen: %s\n", std::strerror(errno));
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);

  if (options_.tls) {
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr leaf_key(EVP_EC_gen("P-256"));
    CertPtr ca = MakeCert(ca_key.get(), "Fake AI service test CA", nullptr, ca_key.get(), 1);
    std::string alt = "IP:127.0.0.1,DNS:localhost";
    for (const std::string& n : options_.dns_names) alt += ",DNS:" + n;
    CertPtr leaf = MakeCert(leaf_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, alt);
    ca_pem_ = Pem(ca.get());
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificate, the key and the chain, so the local
    // owners may release theirs at the end of the block.
    SSL_CTX_use_certificate(ctx, leaf.get());
    SSL_CTX_use_PrivateKey(ctx, leaf_key.get());
    SSL_CTX_add1_chain_cert(ctx, ca.get());
    ssl_ctx_ = ctx;
  }
  // The thread starts last because it and its workers read the listening socket and the TLS
  // context without a lock.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeAIService::~FakeAIService() {
  // Joins the workers first, as their TLS sessions come from the context freed next.
  Stop();
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string FakeAIService::Origin() const {
  return fmt::format("{}://127.0.0.1:{}", options_.tls ? "https" : "http", port_);
}

// Replies for one suffix queue up and are used once each, in order. After two scripted 429
// replies, the third matching request gets the built-in answer.
void FakeAIService::Script(const std::string& path_suffix, FakeReply reply) {
  std::lock_guard lk(mu_);
  scripts_[path_suffix].push_back(std::move(reply));
}

void FakeAIService::SetReplyText(std::string text) {
  std::lock_guard lk(mu_);
  reply_text_ = std::move(text);
}

// The text must equal an input exactly. The vector is returned as given, without scaling and
// whatever the configured dimension count.
void FakeAIService::SetEmbedding(const std::string& text, std::vector<float> vector) {
  std::lock_guard lk(mu_);
  embeddings_[text] = std::move(vector);
}

void FakeAIService::SetEmbeddingDims(int dims) {
  std::lock_guard lk(mu_);
  embedding_dims_ = dims;
}

std::vector<RecordedRequest> FakeAIService::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::chrono::steady_clock::time_point FakeAIService::LastSendEnd() const {
  std::lock_guard lk(mu_);
  return last_send_end_;
}

// The count n covers all the recorded requests, not just those since the last call, so waiting for
// one more means asking for a larger number. False means the timeout passed first.
bool FakeAIService::WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

void FakeAIService::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(mu_);
    // Lets the destructor call Stop again after a test has already done so.
    if (stopping_ && listen_fd_ < 0) return;
    stopping_ = true;
    for (auto& c : conns_) c->Shutdown();
  }
  cv_.notify_all();
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  // The accept thread is joined before workers_ is taken, so no worker can be added after the
  // swap.
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  {
    std::lock_guard lk(mu_);
    workers.swap(workers_);
  }
  // The joins run without mu_, because workers need that lock to record their request and finish.
  for (auto& w : workers) w.join();
}

// Returns true after the full wait and false as soon as the service is stopping, which tells Send
// to give up.
bool FakeAIService::Sleep(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return !cv_.wait_for(lk, d, [&] { return stopping_; });
}

void FakeAIService::AcceptLoop() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit makes the loop look at stopping_ regularly even when no client connects. A
    // timeout and an interrupted poll both just go round again.
    int r = ::poll(&p, 1, 100);
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
    }
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Every read is bounded, so a silent client never holds a worker for long.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    // The connection and its worker are registered under one lock, so Stop sees either both or
    // neither. The shared pointer keeps the connection alive for whichever of the two uses it
    // last.
    std::lock_guard lk(mu_);
    conns_.push_back(conn);
    workers_.emplace_back([this, conn] { Serve(conn); });
  }
}

void FakeAIService::Serve(std::shared_ptr<Conn> conn) {
  if (ssl_ctx_) {
    conn->ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(conn->ssl, conn->fd);
    if (SSL_accept(conn->ssl) <= 0) {
      conn->Close();
      return;
    }
  }
  std::string buf;
  char chunk[16384];
  size_t head_end;
  // The head may arrive in several pieces, so reading goes on until the blank line. A head that
  // keeps growing beyond 1 MiB is dropped without being recorded.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = conn->Read(chunk, sizeof chunk);
    if (n <= 0 || buf.size() > (1u << 20)) {
      conn->Close();
      return;
    }
    buf.append(chunk, static_cast<size_t>(n));
  }
  RecordedRequest req;
  std::string_view head(buf.data(), head_end);
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  // The first and last spaces delimit the target. "POST /v1/embeddings?x=1 HTTP/1.1" gives the
  // method POST and, once the query is cut off, the path /v1/embeddings.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  req.method = std::string(line.substr(0, sp1));
  std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.path = target.substr(0, target.find('?'));
  size_t content_length = 0;
  for (size_t pos = eol == std::string_view::npos ? head.size() : eol + 2; pos < head.size();) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view h = head.substr(pos, e - pos);
    size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string name(h.substr(0, colon));
      std::string value(h.substr(colon + 1));
      value.erase(0, value.find_first_not_of(' '));
      if (Lower(name) == "content-length") content_length = std::stoul(value);
      req.headers.emplace_back(std::move(name), std::move(value));
    }
    pos = e + 2;
  }
  // The last read may have gone past the blank line, so those bytes already belong to the body.
  // The loop below fetches what content-length still promises, and a client that stops early is
  // recorded with the part that came.
  req.body = buf.substr(head_end + 4);
  while (req.body.size() < content_length) {
    ssize_t n = conn->Read(chunk, sizeof chunk);
    if (n <= 0) break;
    req.body.append(chunk, static_cast<size_t>(n));
  }
  FakeReply reply;
  {
    std::lock_guard lk(mu_);
    // Recording comes before answering, so WaitForRequests can return while the reply is still
    // delayed or stalled.
    requests_.push_back(req);
  }
  cv_.notify_all();
  reply = Answer(req);
  Send(*conn, reply);
  {
    std::lock_guard lk(mu_);
    // Set even when Send gave up early, and before the connection closes. With several connections
    // it holds the time of the latest one to finish.
    last_send_end_ = std::chrono::steady_clock::now();
  }
  conn->Close();
}

// Scripted replies go before the built-in routes. The first suffix in the container's order that
// matches and still has a reply wins, even if a longer one would match too.
FakeReply FakeAIService::Answer(const RecordedRequest& req) {
  {
    std::lock_guard lk(mu_);
    for (auto& [suffix, queue] : scripts_) {
      if (!queue.empty() && req.path.ends_with(suffix)) {
        FakeReply r = std::move(queue.front());
        queue.pop_front();
        return r;
      }
    }
  }
  Json body = req.JsonBody();
  if (req.path.ends_with("/chat/completions")) return DefaultChat(body);
  if (req.path.ends_with("/embeddings")) return DefaultEmbeddings(body);
  if (req.path.ends_with("/text-rerank")) return DefaultRerank(body);
  return FakeReply::Json(404, Json{{"error", Json{{"message", "no such route"}}}});
}

FakeReply FakeAIService::DefaultChat(const Json& body) {
  std::string text;
  {
    std::lock_guard lk(mu_);
    text = reply_text_;
  }
  std::string model = body.is_object() ? body.value("model", "") : "";
  bool search = body.is_object() && WebSearchOn(body);
  // The completion count is one token per code point of the reply text, which makes it
  // predictable: "héllo" counts as 5.
  int64_t prompt_tokens = 12, completion_tokens = static_cast<int64_t>(CodePoints(text).size());
  if (body.is_object() && body.value("stream", false)) {
    std::vector<std::string> events;
    std::vector<std::string> cps = CodePoints(text);
    // Each event carries two code points, the last one perhaps just one: "héllo" is sent as "hé",
    // "ll" and "o". Cutting between code points keeps every event valid UTF-8.
    for (size_t i = 0; i < cps.size(); i += 2) {
      std::string piece = cps[i] + (i + 1 < cps.size() ? cps[i + 1] : "");
      events.push_back(ContentEvent(piece));
    }
    events.push_back(Json{
        {"object", "chat.completion.chunk"},
        {"choices",
         Json::array({Json{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})}}
                         .dump());
    if (body.contains("stream_options") && body["stream_options"].value("include_usage", false))
      events.push_back(UsageEvent(prompt_tokens, completion_tokens));
    return FakeReply::Stream(std::move(events));
  }
  Json reply{
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"model", model},
      {"choices", Json::array({Json{{"index", 0},
                                    {"message", Json{{"role", "assistant"}, {"content", text}}},
                                    {"finish_reason", "stop"}}})},
      {"usage", Json{{"prompt_tokens", prompt_tokens},
                     {"completion_tokens", completion_tokens},
                     {"total_tokens", prompt_tokens + completion_tokens}}}};
  if (search)
    reply["search_info"] = Json{
        {"search_results", Json::array({Json{{"title", "a"}, {"url", "https://a.example/"}},
                                        Json{{"title", "b"}, {"url", "https://b.example/"}}})}};
  return FakeReply::Json(200, reply);
}

FakeReply FakeAIService::DefaultEmbeddings(const Json& body) {
  std::vector<std::string> inputs;
  if (body.is_object() && body.contains("input")) {
    if (body["input"].is_string()) inputs.push_back(body["input"].get<std::string>());
    if (body["input"].is_array())
      for (const Json& s : body["input"])
        if (s.is_string()) inputs.push_back(s.get<std::string>());
  }
  Json data = Json::array();
  // Held for the whole loop, so all inputs of one request see the same vectors and dimension
  // count.
  std::lock_guard lk(mu_);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<float> v;
    if (auto it = embeddings_.find(inputs[i]); it != embeddings_.end()) {
      v = it->second;
    } else {
      unsigned char hash[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(inputs[i].data()), inputs[i].size(), hash);
      double norm = 0;
      for (int d = 0; d < embedding_dims_; ++d) {
        // The vector depends only on the text, so equal inputs give equal embeddings. A byte of 0
        // maps to -1 and 255 to 1. Beyond 32 dimensions the hash bytes are reused, altered by the
        // XOR: position 32 takes byte 0 XOR 37, so the blocks differ. The result is then scaled to
        // unit length.
        float x = static_cast<float>(hash[d % 32] ^ (d / 32 * 37)) / 127.5f - 1.0f;
        v.push_back(x);
        norm += static_cast<double>(x) * x;
      }
      norm = std::sqrt(norm);
      if (norm > 0)
        for (float& x : v) x = static_cast<float>(x / norm);
    }
    data.push_back(Json{{"object", "embedding"}, {"index", i}, {"embedding", v}});
  }
  return FakeReply::Json(200, Json{{"object", "list"},
                                   {"data", data},
                                   {"model", body.is_object() ? body.value("model", "") : ""}});
}

FakeReply FakeAIService::DefaultRerank(const Json& body) {
  std::string query;
  std::vector<std::string> docs;
  // Without a top_n in the request, the limit stays so high that all documents are returned.
  size_t top_n = SIZE_MAX;
  if (body.is_object() && body.contains("input") && body["input"].is_object()) {
    query = body["input"].value("query", "");
    if (body["input"].contains("documents") && body["input"]["documents"].is_array())
      for (const Json& d : body["input"]["documents"])
        if (d.is_string()) docs.push_back(d.get<std::string>());
  }
  if (body.is_object() && body.contains("parameters") && body["parameters"].is_object())
    top_n = body["parameters"].value("top_n", SIZE_MAX);
  std::vector<std::pair<double, size_t>> scored;
  std::vector<std::string> q = CodePoints(query);
  for (size_t i = 0; i < docs.size(); ++i) {
    size_t hits = 0;
    for (const std::string& c : q)
      if (docs[i].find(c) != std::string::npos) ++hits;
    // The score is the share of the query's code points found in the document, repeats counted
    // each time: query "abca" against "ab" has 3 hits out of 4, so 0.75. An empty query scores 0
    // rather than dividing by zero.
    scored.emplace_back(q.empty() ? 0.0 : static_cast<double>(hits) / q.size(), i);
  }
  // A stable sort keeps documents with equal scores in request order, so results are repeatable.
  // The index sent back is the position in the request, not the rank.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Json results = Json::array();
  for (size_t i = 0; i < scored.size() && i < top_n; ++i)
    results.push_back(Json{{"index", scored[i].second}, {"relevance_score", scored[i].first}});
  return FakeReply::Json(200, Json{{"output", Json{{"results", results}}}});
}

// Plays out a reply together with its planned failures: no answer at all, a delay, a stall after
// the head, or a stream cut short. Returning early is enough in each case, as Serve closes the
// connection afterwards.
void FakeAIService::Send(Conn& conn, const FakeReply& reply) {
  if (reply.close_without_reply) return;
  if (reply.delay.count() > 0 && !Sleep(reply.delay)) return;
  bool stream = !reply.events.empty() || reply.content_type == "text/event-stream";
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n", reply.status,
                                 Reason(reply.status), reply.content_type);
  for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
  // A stalled reply announces a body that never comes.
  if (stream || reply.stall_after_head)
    head += "Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n";
  else
    head += fmt::format("Content-Length: {}\r\n", reply.body.size());
  head += "Connection: close\r\n\r\n";
  if (!conn.Write(head)) return;
  if (reply.stall_after_head) {
    std::unique_lock lk(mu_);
    // The client is left waiting with the connection open for up to 60 seconds, unless Stop ends
    // it sooner.
    cv_.wait_for(lk, std::chrono::seconds(60), [&] { return stopping_; });
    return;
  }
  if (!stream) {
    conn.Write(reply.body);
    return;
  }
  auto chunk = [](std::string_view data) {
    // Chunked framing gives the size in hexadecimal: "data: hi" with its two newlines is 10 bytes,
    // so its size line is "a".
    return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
  };
  for (size_t i = 0; i < reply.events.size(); ++i) {
    // Leaves without the closing chunk, so the client sees a broken stream. With a limit of 2 and
    // three events, two are sent; the check precedes the gap, so the cut comes without a further
    // wait.
    if (i == reply.close_after_events) return;
    if (i > 0 && reply.event_gap.count() > 0 && !Sleep(reply.event_gap)) return;
    if (!conn.Write(chunk("data: " + reply.events[i] + "\n\n"))) return;
  }
  // Covers a limit equal to the number of events: all of them go out, but neither the done marker
  // nor the closing chunk follows.
  if (reply.close_after_events <= reply.events.size() && reply.close_after_events != SIZE_MAX)
    return;
  if (reply.done_marker && !conn.Write(chunk("data: [DONE]\n\n"))) return;
  // The zero-length chunk marks a complete body, and is sent whether or not the done marker was
  // wanted.
  conn.Write("0\r\n\r\n");
}

}  // namespace tolv::testing
