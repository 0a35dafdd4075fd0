/*
 * Speaks HTTP/1.1 over one blocking TCP socket to 127.0.0.1. A request is assembled into a single
 * string and pushed out by SendRaw; replies come in through Fill, which appends whatever arrived
 * to buf_, and ReadLine and ReadN cut lines and exact counts off its front. Bytes past what a
 * reader needs stay in buf_ for the next one, so several replies can follow each other on one
 * connection. The private readers take an absolute deadline, so a chain of reads shares one time
 * budget. ReadHeadersOnly has to run before ReadChunk, while Read does both parts itself.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace tolv::testing {
namespace {

bool IEq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (IEq(k, name)) return v;
  return "";
}
bool HttpReply::Has(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (IEq(k, name)) return true;
  return false;
}

HttpConn::HttpConn(int port) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure fd_ goes back to -1, which is what ok() and the destructor test.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Turns off Nagle's algorithm, so small raw writes leave at once instead of waiting for earlier
  // data to be acknowledged.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpConn::~HttpConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConn::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return; otherwise SIGPIPE would kill the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HttpConn::Send(std::string_view method, std::string_view target,
                    const std::vector<std::string>& headers, std::string_view body) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (auto& h : headers) {
    if (h.size() >= 5 && IEq(std::string_view(h).substr(0, 5), "host:")) has_host = true;
    req += h + "\r\n";
  }
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // A POST or PUT without a body still states "Content-Length: 0", while a GET without one sends
  // no length.
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  return SendRaw(req);
}

// Makes one poll and one recv, so a true result means only that some bytes were added. Time-out,
// end of stream and socket error all give false.
bool HttpConn::Fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Also keeps a negative number from poll, which would take it as "wait forever". A remainder
  // under 1 ms truncates to 0 and counts as expired.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char tmp[65536];
  ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

bool HttpConn::ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // The search covers the whole buffer, so a CR and LF that arrive in separate reads are still
    // found together. On failure the partial line stays in buf_.
    size_t eol = buf_.find("\r\n");
    if (eol != std::string::npos) {
      line = buf_.substr(0, eol);
      buf_.erase(0, eol + 2);
      return true;
    }
    if (!Fill(deadline)) return false;
  }
}

// All or nothing: when the bytes don't arrive in time, `out` is untouched and what did arrive
// stays in buf_.
bool HttpConn::ReadN(size_t n, std::string& out, std::chrono::steady_clock::time_point deadline) {
  while (buf_.size() < n)
    if (!Fill(deadline)) return false;
  out = buf_.substr(0, n);
  buf_.erase(0, n);
  return true;
}

HttpReply HttpConn::ReadHeadersOnly(std::chrono::milliseconds timeout) {
  HttpReply r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  do {
    if (!ReadLine(line, deadline)) return r;
  } while (line.empty());
  // In "HTTP/1.1 200" the status code starts at offset 9 and ends at 12, so a shorter line can't
  // hold one.
  if (line.size() < 12) return r;
  int status = std::atoi(line.substr(9, 3).c_str());
  while (true) {
    if (!ReadLine(line, deadline)) return r;
    if (line.empty()) break;
    size_t colon = line.find(':');
    std::string v = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), v);
  }
  // Set only once the blank line has been read, so a head cut off midway leaves status 0 even if
  // some headers were stored.
  r.status = status;
  return r;
}

std::optional<std::string> HttpConn::NextChunk(std::chrono::steady_clock::time_point deadline) {
  std::string line, data;
  if (!ReadLine(line, deadline)) return std::nullopt;
  size_t n = 0;
  // The size is hexadecimal and parsing stops at the first other character: "1a;x=y" gives 26.
  if (auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n, 16);
      ec != std::errc() || end == line.data())
    return std::nullopt;
  if (n == 0) {
    // The blank line after the last chunk (no trailers are sent).
    if (!ReadLine(line, deadline) || !line.empty()) return std::nullopt;
    return "";
  }
  // The CRLF after the chunk data must read as an empty line; anything else means that the size
  // and the data disagree.
  if (!ReadN(n, data, deadline) || !ReadLine(line, deadline) || !line.empty()) return std::nullopt;
  return data;
}

std::optional<std::string> HttpConn::ReadChunk(std::chrono::milliseconds timeout) {
  return NextChunk(std::chrono::steady_clock::now() + timeout);
}

std::string HttpConn::Drain(std::chrono::steady_clock::time_point deadline) {
  while (Fill(deadline)) {
  }
  return std::exchange(buf_, std::string());
}

std::string HttpConn::ReadToClose(std::chrono::milliseconds timeout) {
  return Drain(std::chrono::steady_clock::now() + timeout);
}

HttpReply HttpConn::Read(bool head, std::chrono::milliseconds timeout) {
  // Taken before the head is read, so the body gets only the time the head left over.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  HttpReply r = ReadHeadersOnly(timeout);
  if (r.status == 0) return r;
  // HTTP gives these replies no body whatever their headers say; reading on would wait for bytes
  // that never come.
  if (head || r.status == 204 || r.status == 304 || r.status < 200) return r;
  if (IEq(r.Header("Transfer-Encoding"), "chunked")) {
    // A broken or late chunk ends the loop like the final one does, leaving the pieces so far in
    // the body with the status set. Use ReadChunk to tell the two apart.
    for (auto piece = NextChunk(deadline); piece && !piece->empty(); piece = NextChunk(deadline))
      r.body += *piece;
  } else if (r.Has("Content-Length")) {
    ReadN(std::stoul(r.Header("Content-Length")), r.body, deadline);
  } else {
    r.body = Drain(deadline);
  }
  return r;
}

bool HttpConn::PeerClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    // Waits in 50 ms slices until the deadline. Data that arrives first is kept in buf_ for later
    // reads, and a receive error such as a reset counts as closed too.
    if (::poll(&p, 1, 50) > 0) {
      char tmp[4096];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return true;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  return false;
}

HttpReply HttpConn::Request(std::string_view method, std::string_view target,
                            const std::vector<std::string>& headers, std::string_view body) {
  // Without a connection the send fails at once. Going on to Read would wait out its whole
  // timeout, as poll ignores a negative descriptor.
  if (!Send(method, target, headers, body)) return {};
  return Read(method == "HEAD");
}

HttpReply HttpDo(int port, std::string_view method, std::string_view target,
                 const std::vector<std::string>& headers, std::string_view body) {
  HttpConn c(port);
  return c.Request(method, target, headers, body);
}

}  // namespace tolv::testing
