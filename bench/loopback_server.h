// What the whole-program benches share: the built program started as `tolv --vault ROOT server
// --port 0` with a scratch configuration home, and one keep-alive loopback connection speaking
// just enough HTTP/1.1 for the JSON replies of its routes (Content-Length or chunked).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Gives a bench a real server process and a client to drive it. StartServer spawns the program
// with its output sent to files, then polls the stdout file until the printed address shows the
// port. A Conn built from that port sends one request at a time and blocks until the whole reply
// is in, keeping surplus bytes buffered for the next one. A failed spawn, connect, send or receive
// ends the process with a message. The caller owns the returned pid and has to stop the server
// itself.
extern char** environ;

namespace bench {

[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// A file that cannot be opened gives an empty string, which StartServer's poll takes as not
// started yet.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Conn {
 public:
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("connect failed");
    host_ = "127.0.0.1:" + std::to_string(port);
  }
  ~Conn() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it twice.
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // GETs `target`; the status, the body in `body`.
  int Get(const std::string& target, std::string& body) {
    Send("GET " + target + " HTTP/1.1\r\nHost: " + host_ +
         "\r\nAccept: application/json\r\nAccept-Language: en-US\r\n\r\n");
    return Reply(body);
  }
  // POSTs the JSON `body` to `target`; the status (the reply's body is read and dropped).
  int Post(const std::string& target, const std::string& body) {
    Send("POST " + target + " HTTP/1.1\r\nHost: " + host_ +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body);
    // The reply has to be consumed although nobody wants it, or its bytes would be taken for the
    // start of the next one.
    std::string reply;
    return Reply(reply);
  }

 private:
  void Send(const std::string& req) {
    for (size_t off = 0; off < req.size();) {
      // The kernel may accept only part of the request, hence the loop. MSG_NOSIGNAL turns a
      // closed peer into an error return instead of a SIGPIPE that would end the process without a
      // message.
      ssize_t n = ::send(fd_, req.data() + off, req.size() - off, MSG_NOSIGNAL);
      if (n <= 0) Die("send failed");
      off += static_cast<size_t>(n);
    }
  }
  int Reply(std::string& body) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) Fill();
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    // For "HTTP/1.1 200 OK" the space is at index 8, so the number is read from index 9 and stops
    // at the next space, giving 200.
    const int status = std::atoi(head.c_str() + head.find(' ') + 1);
    // Header names are case-insensitive. The lowered copy has the same length, so an offset found
    // in it also fits `head`.
    std::string lower = head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    body.clear();
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      // 17 is the length of the search text, line break included; strtoull skips the blank after
      // the colon.
      const size_t len = std::strtoull(head.c_str() + at + 17, nullptr, 10);
      while (buf_.size() < len) Fill();
      body = buf_.substr(0, len);
      buf_.erase(0, len);
    } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos) Fill();
        // The size line is hexadecimal: "1a" gives eol 2 and len 26, so 2 + 2 + 26 + 2 = 32 bytes
        // must be buffered, counting the line break after the data.
        const size_t len = std::strtoull(buf_.c_str(), nullptr, 16);
        while (buf_.size() < eol + 2 + len + 2) Fill();
        body.append(buf_, eol + 2, len);
        buf_.erase(0, eol + 2 + len + 2);
        if (len == 0) break;
      }
    } else {
      Die("reply with neither Content-Length nor chunked body");
    }
    return status;
  }
  void Fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    // Zero means the peer closed the connection. Both cases end the process, so the loops that
    // wait for more bytes cannot spin.
    if (n <= 0) Die("recv failed");
    buf_.append(tmp, static_cast<size_t>(n));
  }
  int fd_ = -1;
  std::string host_;
  std::string buf_;
};

// Starts `tolv --vault ROOT server --port 0` with a scratch configuration home; its pid and
// port (read from the "serving at" line it prints).
inline std::pair<pid_t, int> StartServer(const std::string& tolv, const std::string& root,
                                         const std::string& scratch) {
  const std::string out = scratch + "/stdout";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The scratch folder must exist already, as O_CREAT makes only the file. O_TRUNC drops an
  // address left by an earlier run, which the poll below could otherwise pick up.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (scratch + "/stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_s = {"TOLV_CONFIG_HOME=" + scratch + "/cfg",
                                    "HOME=" + scratch + "/home", "LANG=C.UTF-8",
                                    "PATH=/usr/bin:/bin"};
  std::vector<std::string> arg_s = {tolv, "--vault", root, "server", "--port", "0"};
  // These hold bare pointers into the strings above, which must stay unchanged until the spawn;
  // both arrays end with a null pointer.
  std::vector<char*> env, args;
  for (auto& s : env_s) env.push_back(s.data());
  for (auto& s : arg_s) args.push_back(s.data());
  env.push_back(nullptr);
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, tolv.c_str(), &fa, nullptr, args.data(), env.data()) != 0)
    Die("cannot start " + tolv);
  posix_spawn_file_actions_destroy(&fa);
  const std::string marker = "serving at http://127.0.0.1:";
  // 6000 tries with 10 ms sleeps wait about a minute before giving up.
  for (int i = 0; i < 6000; ++i) {
    const std::string text = ReadAll(out);
    if (auto at = text.find(marker); at != std::string::npos) {
      // The whole address is out once the path after the port is.
      if (text.find('/', at + marker.size()) != std::string::npos)
        return {pid, std::atoi(text.c_str() + at + marker.size())};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  Die("server did not start; see " + scratch + "/stderr");
}

}  // namespace bench
