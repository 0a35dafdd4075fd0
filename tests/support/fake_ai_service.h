// A fake OpenAI-compatible AI service on the loopback interface, plain HTTP or TLS with a
// certificate from a CA made for it alone: chat completions (whole and streamed, with tools,
// reasoning and usage), embeddings, text re-ranking and web-search switches. It records every
// request and plays per-path scripts of replies (status, body, stream events, delays, a stall
// after the head, a closed connection). Needs nothing of the test framework, so benchmarks
// use it too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json_util.h"

namespace tolv::testing {

struct FakeReply {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers
  std::string body;                        // the whole body, when `events` is empty
  std::vector<std::string> events;         // stream event payloads, each sent as "data: <p>\n\n"
  bool done_marker = true;                 // "data: [DONE]" after the events
  std::chrono::milliseconds delay{0};      // before the head
  std::chrono::milliseconds event_gap{0};  // between events
  bool stall_after_head = false;           // send the head, then nothing until the service stops
  bool close_without_reply = false;        // close the connection at once
  size_t close_after_events = SIZE_MAX;    // drop the connection after this many events

  // A reply of `status` with the JSON body `body`.
  static FakeReply Json(int status, const base::Json& body);
  // A stream of the given event payloads.
  static FakeReply Stream(std::vector<std::string> events);
};

// Event payload builders for streamed chat chunks.
std::string ContentEvent(std::string_view text);
std::string ReasoningEvent(std::string_view text);
// A tool-call fragment; `index` < 0 leaves the index out; empty texts are left out.
std::string ToolCallEvent(int64_t index, std::string_view id, std::string_view name,
                          std::string_view arguments, const base::Json& extra = nullptr);
std::string UsageEvent(int64_t prompt, int64_t completion);

struct RecordedRequest {
  std::string method;
  std::string path;  // target without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(std::string_view name) const;  // case-insensitive; "" when absent
  base::Json JsonBody() const;                      // null when the body is not JSON
};

class FakeAIService {
 public:
  struct Options {
    bool tls = false;
    // Host names the TLS certificate names besides 127.0.0.1 and localhost.
    std::vector<std::string> dns_names;
  };
  FakeAIService();
  explicit FakeAIService(Options options);
  ~FakeAIService();
  FakeAIService(const FakeAIService&) = delete;
  FakeAIService& operator=(const FakeAIService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://…".
  std::string Origin() const;
  // Origin() + "/v1", the base a client is configured with.
  std::string Base() const { return Origin() + "/v1"; }
  // The PEM certificate of the CA that signed the TLS certificate ("" without TLS).
  const std::string& CaPem() const { return ca_pem_; }

  // Queues `reply` for the next request whose path ends with `path_suffix`; queued replies go
  // out in order, then the default behaviour takes over again.
  void Script(const std::string& path_suffix, FakeReply reply);
  // The text of default chat replies ("fake reply" until set).
  void SetReplyText(std::string text);
  // The vector the embeddings endpoint gives `text`; others get deterministic ones.
  void SetEmbedding(const std::string& text, std::vector<float> vector);
  void SetEmbeddingDims(int dims);

  std::vector<RecordedRequest> Requests() const;
  // Waits until at least `n` requests arrived; false after `timeout`.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // When the last reply byte went out (for timing a client); the epoch before any.
  std::chrono::steady_clock::time_point LastSendEnd() const;

  // Ends every connection and the listener; idempotent.
  void Stop();

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(std::shared_ptr<Conn> conn);
  FakeReply Answer(const RecordedRequest& req);
  FakeReply DefaultChat(const base::Json& body);
  FakeReply DefaultEmbeddings(const base::Json& body);
  FakeReply DefaultRerank(const base::Json& body);
  void Send(Conn& conn, const FakeReply& reply);
  bool Sleep(std::chrono::milliseconds d);

  Options options_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string ca_pem_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::deque<FakeReply>> scripts_;
  std::string reply_text_ = "fake reply";
  std::map<std::string, std::vector<float>> embeddings_;
  int embedding_dims_ = 8;
  std::chrono::steady_clock::time_point last_send_end_{};
};

}  // namespace tolv::testing
