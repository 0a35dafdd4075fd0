// Whole-engine HTTP figures, measured side by side in one run:
//  - GET /api/health through the full middleware chain against a bare Beast handler that
//    answers the same body, 32 concurrent keep-alive clients, latency percentiles;
//  - a 1 MB text file served gzip-compressed against served raw.
// Run: build/release/bench/http_bench   (not a test; prints a table)
// HTTP_BENCH_REQUESTS=N: N requests per client for the health rows, and only those (short
// runs under a profiler).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "logging/log.h"
#include "router/server.h"
#include "router/static_files.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// The raw string ends just before the version's opening quote and the last literal supplies the
// closing quote and brace, so the version is spliced in unescaped and must contain no quote or
// backslash.
const std::string kHealth =
    R"({"status":"ok","version":")" + std::string(tolv::base::kVersion) + R"("})";

// A bare Beast server on 4 threads (as many as ours) answering kHealth to everything.
class BareServer {
 public:
  // The order matters: port 0 lets the system choose, so the port is read back after the bind, and
  // Accept() is queued before the threads start, because run() returns at once on a context that
  // has no work.
  BareServer() : ioc_(4), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    net::co_spawn(ioc_, Accept(), net::detached);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  // stop() makes every run() return, so the joins can finish. The threads must be joined here,
  // since destroying a joinable std::thread ends the process.
  ~BareServer() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  int port() const { return port_; }

 private:
  net::awaitable<void> Accept() {
    while (true) {
      // Each connection gets its own strand, so its session never runs on two of the four threads
      // at once while different sessions still run in parallel.
      auto sock = co_await acceptor_.async_accept(net::make_strand(ioc_), net::use_awaitable);
      auto ex = sock.get_executor();
      net::co_spawn(ex, Session(beast::tcp_stream(std::move(sock))), net::detached);
    }
  }
  static net::awaitable<void> Session(beast::tcp_stream stream) {
    // The buffer outlives the single request: bytes read past the end of one request stay in it
    // for the next read.
    beast::flat_buffer buf;
    // With use_awaitable a failed read or write throws, and so does the client closing its
    // connection. That is the normal way out of the loop; the stream is then destroyed with the
    // coroutine, which closes the socket.
    try {
      while (true) {
        bhttp::request<bhttp::string_body> req;
        co_await bhttp::async_read(stream, buf, req, net::use_awaitable);
        bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
        res.set(bhttp::field::content_type, "application/json; charset=utf-8");
        res.body() = kHealth;
        res.keep_alive(req.keep_alive());
        // Sets Content-Length from the body, which Roundtrip() relies on to find the end of the
        // reply.
        res.prepare_payload();
        co_await bhttp::async_write(stream, res, net::use_awaitable);
      }
    } catch (...) {
    }
  }
  // Declared before the acceptor so that it is destroyed after it; the acceptor refers to this
  // context.
  net::io_context ioc_;
  net::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  int port_;
};

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  // Without Nagle's algorithm a small request leaves at once, so the latencies show the server and
  // not the sender waiting for an acknowledgement.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One request, reading the reply by Content-Length. Returns the body size or -1.
long Roundtrip(int fd, const std::string& req, std::string& buf) {
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
    return -1;
  // Nothing is carried over between calls: a connection has one request in flight at a time, so
  // the reply starts at the first byte received.
  buf.clear();
  size_t head_end, need = 0;
  char tmp[65536];
  while (true) {
    head_end = buf.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      size_t cl = buf.find("Content-Length: ");
      if (cl == std::string::npos) cl = buf.find("content-length: ");
      // The 16 skips the header name, colon and space, and stoul stops at the line end. With the
      // blank line found at offset 120 and a length of 40, need is 120 + 4 + 40 = 164, and 40 is
      // returned once 164 bytes have arrived. For a gzip reply this is the compressed size.
      need = head_end + 4 + std::stoul(buf.substr(cl + 16));
      if (buf.size() >= need) return static_cast<long>(need - head_end - 4);
    }
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return -1;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

struct Figures {
  double p50_us, p99_us, rps;
  long bytes;
};

// Latencies of one or more load runs against the same server.
struct Samples {
  std::vector<double> lat_us;
  double secs = 0;
  long bytes = 0;
};

// Adds one load run to `into`, so repeated calls pool their latencies and times, while the byte
// count is that of the latest run. The clock covers thread start and connecting, but a single
// latency covers only the request and its reply.
void Collect(Samples& into, int port, const std::string& req, int clients, int per_client) {
  // One vector per client, all created before the threads start, lets each thread append without a
  // lock. Only the byte count is shared, hence the atomic.
  std::vector<std::vector<double>> lat(clients);
  std::atomic<long> bytes{0};
  auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (int i = 0; i < clients; ++i) {
    ts.emplace_back([&, i] {
      int fd = Connect(port);
      std::string buf;
      for (int k = 0; k < per_client; ++k) {
        auto s = Clock::now();
        long b = Roundtrip(fd, req, buf);
        // A failed connect also ends here, as sending on descriptor -1 fails. The client stops but
        // keeps the samples it has.
        if (b < 0) break;
        bytes = b;
        lat[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
      }
      ::close(fd);
    });
  }
  for (auto& t : ts) t.join();
  into.secs += std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& v : lat) into.lat_us.insert(into.lat_us.end(), v.begin(), v.end());
  into.bytes = bytes.load();
}

// Takes a copy because it sorts. For 64,000 samples p50 is element 32,000 and p99 element 63,360;
// n * 99 / 100 stays below n, so even one sample is in range. The rate divides by the summed time
// of this server's own runs, so the turns of the other server do not lower it.
Figures Summarize(Samples s) {
  if (s.lat_us.empty()) return {0, 0, 0, 0};
  std::sort(s.lat_us.begin(), s.lat_us.end());
  auto n = s.lat_us.size();
  return {s.lat_us[n / 2], s.lat_us[n * 99 / 100], n / s.secs, s.bytes};
}

Figures Load(int port, const std::string& req, int clients, int per_client) {
  Samples s;
  Collect(s, port, req, clients, per_client);
  return Summarize(std::move(s));
}

}  // namespace

int main() {
  tolv::logging::SetLevel(tolv::logging::Level::kWarn);
  tolv::router::Options opts;
  opts.assets = tolv::router::EmbeddedAssets();
  auto server = tolv::router::Server::Create(std::move(opts));
  if (!server) {
    std::fprintf(stderr, "engine: %s\n", server.error().message().c_str());
    return 1;
  }
  std::string big;
  while (big.size() < (1 << 20))
    big += "function f" + std::to_string(big.size()) + "(a, b) { return a + b; }\n";
  // The loop overshoots by part of a line; this cuts the text to exactly 1,048,576 bytes. The
  // handlers hold it by reference, so it has to outlive the serving thread.
  big.resize(1 << 20);
  (*server)->engine().GET("/bench/big.js", [&big](tolv::http::Ctx& c) {
    // No cache_key is set here, unlike on the kept.js route; that is the difference between the
    // two gzip rows.
    tolv::router::ServeContent(c, "big.js", big, std::nullopt);
  });
  // As the embedded tree serves it: immutable, so its compressed form is kept.
  (*server)->engine().GET("/bench/kept.js", [&big](tolv::http::Ctx& c) {
    tolv::router::ServeContent(c, "big.js", big, std::nullopt);
    c.res.cache_key = "bench/kept.js";
  });
  int port = (*server)->Listen("127.0.0.1", 0).value();
  std::thread serve([&] { (void)(*server)->Serve(); });
  BareServer bare;

  auto req = [](int p, const char* path, bool gzip) {
    // HTTP/1.1 keeps the connection open by default, so no Connection header is needed. The gzip
    // part begins with the line break that ends the Host line.
    return std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) +
           (gzip ? "\r\nAccept-Encoding: gzip" : "") + "\r\n\r\n";
  };
  // Warm up both.
  Load(port, req(port, "/api/health", false), 4, 200);
  Load(bare.port(), req(bare.port(), "/api/health", false), 4, 200);

  std::printf("%-40s %10s %10s %12s %10s\n", "case", "p50 us", "p99 us", "req/s", "bytes");
  auto row = [](const char* name, Figures f) {
    std::printf("%-40s %10.1f %10.1f %12.0f %10ld\n", name, f.p50_us, f.p99_us, f.rps, f.bytes);
  };
  const char* only = std::getenv("HTTP_BENCH_REQUESTS");
  // Text that is not a number gives 0 from atoi, which is raised to 1.
  int per_client = only ? std::max(1, std::atoi(only)) : 2000;
  // Rounds taking turns (and turns at going first), so a change of machine load during the
  // run weighs on both servers alike.
  constexpr int kRounds = 4;
  Samples chain_s, raw_s;
  for (int r = 0; r < kRounds; ++r) {
    // The default of 2,000 makes 500 requests per client and round, or 64,000 samples per server
    // over 32 clients and 4 rounds. A setting of 3 divides to 0 and is raised to 1, so each client
    // then sends 4 in all.
    int n = std::max(1, per_client / kRounds);
    auto ours = [&] { Collect(chain_s, port, req(port, "/api/health", false), 32, n); };
    auto theirs = [&] {
      Collect(raw_s, bare.port(), req(bare.port(), "/api/health", false), 32, n);
    };
    if (r % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
  }
  Figures chain = Summarize(std::move(chain_s));
  Figures raw = Summarize(std::move(raw_s));
  row("health, full chain (32 keep-alive)", chain);
  row("health, bare Beast (32 keep-alive)", raw);
  std::printf("%-40s %10.2fx\n", "chain / bare at p50", chain.p50_us / raw.p50_us);
  if (only) {
    (void)(*server)->Shutdown(Clock::now() + std::chrono::seconds(5));
    // Needed on this early return too: leaving main with the thread still joinable would end the
    // process abnormally.
    serve.join();
    return 0;
  }
  // 400 requests per row. The bytes column shows the compressed size here and the full 1,048,576
  // in the raw row.
  Figures gz = Load(port, req(port, "/bench/big.js", true), 4, 100);
  Figures plain = Load(port, req(port, "/bench/big.js", false), 4, 100);
  row("1 MB text, gzip (4 clients)", gz);
  row("1 MB text, raw (4 clients)", plain);
  Figures kept = Load(port, req(port, "/bench/kept.js", true), 4, 100);
  row("1 MB text, gzip kept (4 clients)", kept);
  std::printf("%-40s %10.2fx\n", "gzip / raw at p50", gz.p50_us / plain.p50_us);

  (void)(*server)->Shutdown(Clock::now() + std::chrono::seconds(5));
  serve.join();
  return 0;
}
