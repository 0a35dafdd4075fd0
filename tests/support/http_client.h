// A small blocking HTTP/1.1 client over a raw loopback socket, for tests that must see the
// wire as it is (keep-alive, chunked streams, exact headers, what follows an early reply).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolv::testing {

struct HttpReply {
  int status = 0;  // 0: no reply could be read
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // de-chunked, not decompressed
  // The first value of header `name` (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  bool Has(std::string_view name) const;
};

class HttpConn {
 public:
  explicit HttpConn(int port);
  ~HttpConn();
  HttpConn(const HttpConn&) = delete;
  HttpConn& operator=(const HttpConn&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Sends raw bytes.
  bool SendRaw(std::string_view bytes);
  // Sends one request; `headers` are "Name: value" lines. Host is added unless given, and
  // Content-Length when there is a body or the method is POST or PUT.
  bool Send(std::string_view method, std::string_view target,
            const std::vector<std::string>& headers = {}, std::string_view body = "");
  // Reads one reply; `head` for a reply to HEAD (no body follows).
  HttpReply Read(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads the status line and headers of a reply, leaving its body unread.
  HttpReply ReadHeadersOnly(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads the next piece of a chunked body (after ReadHeadersOnly); "" at its end, nullopt when
  // no well-formed chunk arrives in time (so a stalled stream never reads as a finished one).
  std::optional<std::string> ReadChunk(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the peer sends until it closes the connection or `timeout` passes, raw.
  std::string ReadToClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the peer closed the connection (reads EOF within `timeout`).
  bool PeerClosed(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Send then Read.
  HttpReply Request(std::string_view method, std::string_view target,
                    const std::vector<std::string>& headers = {}, std::string_view body = "");
  int port() const { return port_; }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);
  bool ReadN(size_t n, std::string& out, std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> NextChunk(std::chrono::steady_clock::time_point deadline);
  std::string Drain(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  int port_;
  std::string buf_;
};

// One request on a fresh connection; status 0 when it could not connect or no reply came.
HttpReply HttpDo(int port, std::string_view method, std::string_view target,
                 const std::vector<std::string>& headers = {}, std::string_view body = "");

}  // namespace tolv::testing
