// The only translation unit that sees the network library.
#include "router/server.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/text_format.h"
#include "logging/log.h"
#include "platform/fd_io.h"
#include "platform/fd_limits.h"

namespace tolv::router {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Tcp = net::ip::tcp;
using net::awaitable;
constexpr auto kTuple = net::experimental::as_tuple(net::use_awaitable);

// The accept loop's pause after a failure: the listening socket stays readable while the
// failure lasts (out of descriptors), so retrying at once would only spin.
constexpr std::chrono::milliseconds kAcceptBackoff{75};
// At shut-down, the time left before the deadline in which remaining sockets are cut and the
// network threads stop.
constexpr std::chrono::milliseconds kCutSlack{200};

bool OutOfDescriptors(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec.value() == ENFILE || ec.value() == ENOBUFS ||
         ec.value() == ENOMEM;
}

// Connections allowed with a descriptor limit of `soft`: a quarter (at most 1024) stays free
// for the vault's files, the database, logs and spooled bodies.
int ConnectionCap(uint64_t soft) {
  if (soft == UINT64_MAX) return 1 << 20;
  uint64_t reserve = std::min<uint64_t>(soft / 4, 1024);
  return static_cast<int>(std::clamp<uint64_t>(soft - reserve, 16, 1 << 20));
}

// Threads for handlers, created as needed up to a cap; a handler may block (file fetches,
// streams), so the network threads never run one.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads) : max_(max_threads) {}
  ~WorkerPool() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void Submit(std::move_only_function<void()> job) {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() < max_) {
      threads_.emplace_back([this] { Loop(); });
    } else {
      cv_.notify_one();
    }
  }

 private:
  void Loop() {
    std::unique_lock lk(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      job();
      lk.lock();
    }
  }
  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

// Runs `fn` on the pool; the awaiting coroutine resumes on its own executor afterwards.
template <typename Fn>
auto RunOnPool(WorkerPool& pool, Fn fn) {
  return net::async_initiate<decltype(net::use_awaitable), void()>(
      [&pool](auto handler, Fn fn) mutable {
        auto ex = net::get_associated_executor(handler);
        pool.Submit([fn = std::move(fn), handler = std::move(handler), ex]() mutable {
          fn();
          net::post(ex, std::move(handler));
        });
      },
      net::use_awaitable, std::move(fn));
}

// The Date header value, formatted once per second and thread.
std::string_view HttpDateNow() {
  thread_local std::time_t cached = -1;
  thread_local char buf[64];
  thread_local size_t len = 0;
  std::time_t t = std::time(nullptr);
  if (t != cached) {
    struct tm tm{};
    gmtime_r(&t, &tm);
    len = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached = t;
  }
  return {buf, len};
}

using SteadyClock = std::chrono::steady_clock;

bool IEquals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// Appends the status line and header block of a whole reply to `out`: the handler's fields
// (without the ones the server owns), then Date, a default Content-Type, the length and the
// connection token. `length` < 0: no Content-Length (replies that carry no body).
void AppendHead(std::string& out, unsigned version, int status, const http::Headers& headers,
                bool default_type, int64_t length, bool keep) {
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  char num[24];
  auto [end, ec] = std::to_chars(num, num + sizeof num, status);
  out.append(num, end);
  out += ' ';
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (auto& [k, v] : headers.All()) {
    if (IEquals(k, "Date") || IEquals(k, "Content-Length") || IEquals(k, "Connection")) continue;
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  out += "Date: ";
  out += HttpDateNow();
  out += "\r\n";
  if (default_type) out += "Content-Type: text/plain; charset=utf-8\r\n";
  if (length >= 0) {
    out += "Content-Length: ";
    auto [lend, lec] = std::to_chars(num, num + sizeof num, length);
    out.append(num, lend);
    out += "\r\n";
  }
  if (version >= 11 && !keep) out += "Connection: close\r\n";
  if (version < 11 && keep) out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

// Incremental gzip for streamed replies: every piece is flushed so the peer sees it at once.
class GzipStream {
 public:
  GzipStream() {
    deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  }
  ~GzipStream() { deflateEnd(&zs_); }
  std::string Feed(std::string_view in, bool finish) {
    std::string out;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    int rc;
    do {
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = sizeof buf;
      rc = deflate(&zs_, finish ? Z_FINISH : Z_SYNC_FLUSH);
      out.append(buf, sizeof buf - zs_.avail_out);
    } while (zs_.avail_out == 0 || (finish && rc == Z_OK));
    return out;
  }

 private:
  z_stream zs_{};
};

struct Conn {
  explicit Conn(Tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
  std::atomic<bool> idle{true};
  // When it last began to wait for a request (steady clock ticks), to pick the longest idle.
  std::atomic<int64_t> idle_since{SteadyClock::now().time_since_epoch().count()};
  std::atomic<bool> closing{false};  // cut to make room; its session is ending
  // When the pending read or write must have finished (steady clock ticks; 0: no wait). One
  // sweeper checks every connection, so an operation costs no timer of its own.
  std::atomic<int64_t> deadline{0};
  int fd() { return stream.socket().native_handle(); }
  void ExpiresAfter(std::chrono::seconds d) {
    deadline.store((SteadyClock::now() + d).time_since_epoch().count(), std::memory_order_relaxed);
  }
  void ExpiresNever() { deadline.store(0, std::memory_order_relaxed); }
};

// A watch for the peer hanging up while a handler runs. The socket is touched only while
// `active` holds under `mu`; Unwatch clears it before the connection goes on.
struct PeerWatch {
  PeerWatch(Tcp::socket* s, Context c) : socket(s), ctx(std::move(c)) {}
  std::mutex mu;
  bool active = true;
  Tcp::socket* socket;
  Context ctx;
};

// Waits for the socket to turn readable; called with `w->mu` held. A wake-up with nothing to
// read (the reactor may report readiness that a read already used) waits again, or a hang-up
// after it would go unseen.
void Arm(const std::shared_ptr<PeerWatch>& w, const net::any_io_executor& ex) {
  w->socket->async_wait(
      Tcp::socket::wait_read, net::bind_executor(ex, [w, ex](beast::error_code ec) {
        if (ec) return;
        std::lock_guard lk(w->mu);
        if (!w->active) return;
        char probe;
        ssize_t n = ::recv(w->socket->native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          Arm(w, ex);
          return;
        }
        // Readable with nothing to read, or reset: the peer is gone. Bytes of a pipelined request
        // only end the watch.
        if (n <= 0) w->ctx.Cancel();
      }));
}

// Streamed replies, written synchronously from the worker thread while the connection's
// coroutine waits for the handler (so nothing else touches the socket meanwhile).
class ConnSink : public http::StreamSink {
 public:
  ConnSink(Conn* conn, unsigned version, bool head, Context ctx, net::any_io_executor ex)
      : conn_(conn), version_(version), head_(head), ctx_(std::move(ctx)), ex_(std::move(ex)) {}
  // Only the thread that runs the request touches the socket meanwhile, so arming the watch
  // here is safe; its completion runs off the connection's strand (an inline handler holds
  // that strand) and touches nothing but the watch, the descriptor and the context.
  void WatchPeer() override {
    if (watch_) return;
    watch_ = std::make_shared<PeerWatch>(&conn_->stream.socket(), ctx_);
    std::lock_guard lk(watch_->mu);
    Arm(watch_, ex_);
  }
  // Ends the watch once the handler returned.
  void Unwatch() {
    if (!watch_) return;
    {
      std::lock_guard lk(watch_->mu);
      watch_->active = false;
      beast::error_code ec;
      watch_->socket->cancel(ec);
    }
    watch_.reset();
  }
  bool Begin(int status, const http::Headers& headers, bool compress) override {
    WatchPeer();
    bhttp::response<bhttp::empty_body> r{static_cast<bhttp::status>(status), version_};
    for (auto& [k, v] : headers.All()) r.insert(k, v);
    r.set(bhttp::field::date, HttpDateNow());
    r.erase(bhttp::field::content_length);
    if (compress) {
      gzip_.emplace();
      r.set(bhttp::field::content_encoding, "gzip");
      bool varies = false;
      for (auto it = r.find(bhttp::field::vary); it != r.end() && it->name() == bhttp::field::vary;
           ++it) {
        std::string v(it->value());
        for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (v.find("accept-encoding") != std::string::npos) varies = true;
      }
      if (!varies) r.insert(bhttp::field::vary, "Accept-Encoding");
    }
    chunked_ = version_ >= 11;
    if (chunked_)
      r.chunked(true);
    else
      r.keep_alive(false);
    bhttp::response_serializer<bhttp::empty_body> sr{r};
    beast::error_code ec;
    bhttp::write_header(conn_->stream.socket(), sr, ec);
    return !ec;
  }
  bool Write(std::string_view data) override {
    if (head_) return true;
    std::string packed;
    if (gzip_) {
      packed = gzip_->Feed(data, false);
      data = packed;
    }
    return Send(data);
  }
  // Ends the stream (final gzip block and last chunk). False when the peer is gone.
  bool Finish() {
    if (head_) return true;
    if (gzip_) {
      std::string tail = gzip_->Feed({}, true);
      if (!Send(tail)) return false;
    }
    if (!chunked_) return true;
    beast::error_code ec;
    net::write(conn_->stream.socket(), bhttp::make_chunk_last(), ec);
    return !ec;
  }
  bool chunked() const { return chunked_; }

 private:
  bool Send(std::string_view data) {
    if (data.empty()) return true;
    beast::error_code ec;
    if (chunked_)
      net::write(conn_->stream.socket(),
                 bhttp::make_chunk(net::const_buffer(data.data(), data.size())), ec);
    else
      net::write(conn_->stream.socket(), net::const_buffer(data.data(), data.size()), ec);
    return !ec;
  }
  Conn* conn_;
  unsigned version_;
  bool head_;
  Context ctx_;
  net::any_io_executor ex_;
  std::shared_ptr<PeerWatch> watch_;
  bool chunked_ = true;
  std::optional<GzipStream> gzip_;
};

// Holds the request body: memory up to the limit, then an unlinked temporary file.
class BodyCollector {
 public:
  BodyCollector(http::Body& body, uint64_t memory_limit) : body_(body), limit_(memory_limit) {}
  bool Append(const char* data, size_t n) {
    body_.size += n;
    if (!body_.spool_fd && body_.data.size() + n <= limit_) {
      body_.data.append(data, n);
      return true;
    }
    if (!body_.spool_fd) {
      const char* tmp = std::getenv("TMPDIR");
      std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolv-body-XXXXXX";
      platform::UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC));
      if (!fd) return false;
      ::unlink(templ.c_str());
      body_.spool_fd = std::move(fd);
      if (!platform::WriteAll(body_.spool_fd.get(), body_.data)) return false;
      body_.data.clear();
      body_.data.shrink_to_fit();
    }
    return platform::WriteAll(body_.spool_fd.get(), std::string_view(data, n)).has_value();
  }

 private:
  http::Body& body_;
  uint64_t limit_;
};

// The framing of a request is ambiguous (and a body could be read as a further request) when
// Transfer-Encoding names anything but one final "chunked", or when Host appears twice.
template <typename Header>
bool AmbiguousFraming(const Header& h) {
  if (h.count(bhttp::field::host) > 1) return true;
  std::vector<std::string> codings;
  for (auto it = h.find(bhttp::field::transfer_encoding);
       it != h.end() && it->name() == bhttp::field::transfer_encoding; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) codings.emplace_back(item);
    }
  }
  if (codings.empty()) return h.count(bhttp::field::transfer_encoding) > 0;
  return codings.size() != 1 || !IEquals(codings.front(), "chunked");
}

}  // namespace

class Server::Impl {
 public:
  Impl(std::shared_ptr<Engine> engine, ServerConfig cfg)
      : engine(std::move(engine)),
        cfg_(cfg),
        base_ctx_(Context::WithCancel(Context::Background())),
        pool_(std::make_unique<WorkerPool>(static_cast<size_t>(cfg.max_workers))),
        inline_budget_(std::max(0, cfg.io_threads - 1)),
        ioc_(cfg.io_threads),
        acceptor_(ioc_) {}

  ~Impl() {
    // A destructor cannot report; connections still open are cut either way.
    (void)Shutdown(std::chrono::steady_clock::now());
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    // Handlers still running post their completions to the (stopped) io context, which must
    // outlive them; the coroutine frames they refer to die with it afterwards.
    pool_.reset();
  }

  Result<int> Listen(const std::string& host, int port) {
    beast::error_code ec;
    auto addr = net::ip::make_address(host, ec);
    if (ec) return Failf("listen {}: {}", host, ec.message());
    Tcp::endpoint ep(addr, static_cast<unsigned short>(port));
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      acceptor_.close();
      return Failf("listen {}:{}: {}", host, port, ec.message());
    }
    int bound = acceptor_.local_endpoint().port();
    max_conns_ = cfg_.max_connections;
    if (max_conns_ <= 0) {
      auto limit = platform::GetOpenFileLimit();
      max_conns_ = ConnectionCap(limit ? limit->soft : 1024);
    }
    engine->SetPort(bound);
    return bound;
  }

  Status Serve() {
    {
      std::lock_guard lk(mu_);
      if (!acceptor_.is_open() || stopping_) return Fail(Error("server is not listening"));
      serving_ = true;
    }
    net::co_spawn(ioc_, Accept(), net::detached);
    net::co_spawn(ioc_, Sweep(), net::detached);
    for (int i = 1; i < cfg_.io_threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
    ioc_.run();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    return Ok();
  }

  Status Shutdown(std::chrono::steady_clock::time_point deadline) {
    {
      std::unique_lock lk(mu_);
      if (!stopping_) {
        stopping_ = true;
        net::post(ioc_, [this] {
          beast::error_code ec;
          acceptor_.close(ec);
        });
        for (Conn* c : conns_)
          if (c->idle) ::shutdown(c->fd(), SHUT_RDWR);
      }
      if (!serving_) {
        beast::error_code ec;
        acceptor_.close(ec);
        return Ok();
      }
    }
    // Requests get half the time to end by themselves, then their contexts are cancelled;
    // shortly before the deadline what is left is cut, and a handler that ignores its context
    // is left behind on its thread rather than holding the stop up.
    auto now = std::chrono::steady_clock::now();
    auto grace = deadline > now ? now + (deadline - now) / 2 : deadline;
    auto cut = std::max(grace, deadline - kCutSlack);
    auto ended = [&] { return conns_.empty(); };
    std::unique_lock lk(mu_);
    bool clean = cv_.wait_until(lk, grace, ended);
    if (!clean) {
      base_ctx_.Cancel();
      clean = cv_.wait_until(lk, cut, ended);
    }
    if (!clean) {
      for (Conn* c : conns_) ::shutdown(c->fd(), SHUT_RDWR);
      // Sessions whose handler has returned end at once on the cut socket.
      clean = cv_.wait_until(lk, std::max(deadline, cut + kCutSlack / 2), ended);
    }
    lk.unlock();
    ioc_.stop();
    if (!clean) return Fail(base::kErrDeadline);
    return Ok();
  }

  std::shared_ptr<Engine> engine;

 private:
  // Cuts the connection that has waited longest for its next request, so that a new one
  // gets its descriptor. False when every connection is busy. Holds mu_.
  bool CloseLongestIdleLocked() {
    Conn* oldest = nullptr;
    for (Conn* c : conns_) {
      if (!c->idle || c->closing) continue;
      if (!oldest || c->idle_since < oldest->idle_since) oldest = c;
    }
    if (!oldest) return false;
    oldest->closing = true;
    ::shutdown(oldest->fd(), SHUT_RDWR);
    return true;
  }

  awaitable<void> Accept() {
    net::steady_timer backoff(ioc_);
    bool pressed = false;  // in a burst of descriptor shortage; logged once per burst
    while (true) {
      auto [ec, sock] = co_await acceptor_.async_accept(net::make_strand(ioc_), kTuple);
      if (ec) {
        if (ec == net::error::operation_aborted || !acceptor_.is_open()) break;
        if (OutOfDescriptors(ec)) {
          std::lock_guard lk(mu_);
          if (!pressed)
            LOG_WARN("[http] accept failed with {} connections open: {}; pausing new connections",
                     conns_.size(), ec.message());
          pressed = true;
          (void)CloseLongestIdleLocked();
        }
        // The connections we have keep being served meanwhile.
        backoff.expires_after(kAcceptBackoff);
        auto [tec] = co_await backoff.async_wait(kTuple);
        if (tec) break;
        continue;
      }
      beast::error_code nec;
      sock.set_option(Tcp::no_delay(true),
                      nec);  // replies are written whole; never wait to coalesce
      auto conn = std::make_shared<Conn>(std::move(sock));
      {
        std::lock_guard lk(mu_);
        if (stopping_) continue;
        if (static_cast<int>(conns_.size()) >= max_conns_ && !CloseLongestIdleLocked()) {
          if (!pressed)
            LOG_WARN("[http] {} connections open, all busy; refusing new ones", conns_.size());
          pressed = true;
          continue;  // the socket closes with `conn`
        }
        if (pressed && static_cast<int>(conns_.size()) < max_conns_) {
          LOG_INFO("[http] accepting connections again ({} open)", conns_.size());
          pressed = false;
        }
        conns_.insert(conn.get());
      }
      auto ex = conn->stream.get_executor();
      net::co_spawn(ex, Session(conn), [this, conn](std::exception_ptr) {
        std::lock_guard lk(mu_);
        conns_.erase(conn.get());
        cv_.notify_all();
      });
    }
  }

  // Writes `data` (one buffer or a sequence, gathered into one call) whole within the read
  // timeout. False when the peer is gone.
  template <typename Buffers>
  awaitable<bool> WriteAll(Conn& conn, Buffers data) {
    conn.ExpiresAfter(cfg_.read_timeout);
    auto [ec, n] = co_await net::async_write(conn.stream, data, kTuple);
    conn.ExpiresNever();
    co_return !ec;
  }

  awaitable<void> WriteSimple(Conn& conn, unsigned version, int status, bool keep,
                              std::string_view body = {}) {
    std::string out;
    AppendHead(out, version, status, http::Headers{}, !body.empty(),
               static_cast<int64_t>(body.size()), keep);
    out += body;
    co_await WriteAll(conn, net::buffer(out));
  }

  // Closes connections whose pending read or write ran past its deadline: the operation then
  // fails and the session ends.
  awaitable<void> Sweep() {
    net::steady_timer timer(ioc_);
    while (true) {
      timer.expires_after(std::chrono::milliseconds(250));
      auto [ec] = co_await timer.async_wait(kTuple);
      if (ec) break;
      int64_t now = SteadyClock::now().time_since_epoch().count();
      std::lock_guard lk(mu_);
      if (stopping_ && conns_.empty()) break;
      for (Conn* c : conns_) {
        int64_t d = c->deadline.load(std::memory_order_relaxed);
        if (d != 0 && d < now) {
          c->ExpiresNever();
          ::shutdown(c->fd(), SHUT_RDWR);
        }
      }
    }
  }

  awaitable<void> Session(std::shared_ptr<Conn> conn) {
    beast::flat_buffer buf;
    std::vector<char> piece;  // body read buffer, made on the first body
    std::string out;          // the reply head (and body) being written
    std::string remote;
    // Requests hang below the connection's context, so starting one never contends for the
    // server-wide context every connection shares.
    Context conn_ctx = Context::WithCancel(base_ctx_);
    {
      beast::error_code ec;
      auto ep = conn->stream.socket().remote_endpoint(ec);
      if (!ec)
        remote = ep.address().is_v6()
                     ? "[" + ep.address().to_string() + "]:" + std::to_string(ep.port())
                     : ep.address().to_string() + ":" + std::to_string(ep.port());
    }
    while (true) {
      bhttp::request_parser<bhttp::empty_body> hp;
      hp.header_limit(64 * 1024);
      hp.body_limit(cfg_.max_body);  // a declared length above it fails at the header
      conn->idle_since.store(SteadyClock::now().time_since_epoch().count(),
                             std::memory_order_relaxed);
      conn->idle = true;
      // Shutdown sets the flag and then closes idle connections: either it sees this one
      // idle, or this sees the flag (both sides are sequentially consistent).
      if (stopping_) break;
      conn->ExpiresAfter(cfg_.idle_timeout);
      auto [ec, n] = co_await bhttp::async_read_header(conn->stream, buf, hp, kTuple);
      conn->ExpiresNever();
      conn->idle = false;
      if (ec == bhttp::error::body_limit) {
        co_await WriteSimple(*conn, hp.get().version(), 413, false, "413 Request Entity Too Large");
        break;
      }
      if (ec) {
        if (ec != bhttp::error::end_of_stream && ec != net::error::eof &&
            ec != beast::error::timeout && ec != net::error::operation_aborted &&
            ec != net::error::connection_reset && ec != net::error::not_connected &&
            ec != net::error::broken_pipe)
          co_await WriteSimple(*conn, 11, 400, false, "400 Bad Request");
        break;
      }
      auto req = std::make_unique<http::Request>(Context::WithCancel(conn_ctx));
      const auto& h = hp.get();
      unsigned version = h.version();
      req->method = std::string(h.method_string());
      req->headers.Reserve(16);
      for (auto& f : h) req->headers.Add(std::string(f.name_string()), std::string(f.value()));
      req->remote_addr = remote;
      bool keep = h.keep_alive();
      bool head = h.method() == bhttp::verb::head;
      std::optional<std::string> authority;
      if (AmbiguousFraming(h) || !http::SplitTarget(h.target(), *req, authority)) {
        co_await WriteSimple(*conn, version, 400, false, "400 Bad Request");
        break;
      }
      if (authority) req->headers.Set("Host", std::move(*authority));
      // A request refused on its header (foreign Host or Origin) is answered before its body
      // is read; the body is left unread and the connection closed.
      if (hp.chunked() || hp.content_length().value_or(0) > 0) {
        http::Response refusal;
        if (engine->RefusedAtHeader(*req, refusal)) {
          co_await WriteReply(*conn, version, head, false, refusal, out);
          beast::error_code sec;
          conn->stream.socket().shutdown(Tcp::socket::shutdown_send, sec);
          break;
        }
      }
      if (beast::iequals(h[bhttp::field::expect], "100-continue")) {
        static constexpr std::string_view k11 = "HTTP/1.1 100 Continue\r\n\r\n";
        static constexpr std::string_view k10 = "HTTP/1.0 100 Continue\r\n\r\n";
        std::string_view cont = version >= 11 ? k11 : k10;
        co_await WriteAll(*conn, net::buffer(cont.data(), cont.size()));
      }

      // The whole body is read before the engine runs, so an early reply (403, 404, …)
      // never leaves unread bytes that the next request would be parsed from.
      bhttp::request_parser<bhttp::buffer_body> bp{std::move(hp)};
      bp.body_limit(cfg_.max_body);
      BodyCollector collect(req->body, cfg_.memory_body_limit);
      bool body_ok = true, too_large = false;
      while (!bp.is_done()) {
        if (piece.empty()) piece.resize(64 * 1024);
        bp.get().body().data = piece.data();
        bp.get().body().size = piece.size();
        conn->ExpiresAfter(cfg_.read_timeout);
        auto [rec, rn] = co_await bhttp::async_read(conn->stream, buf, bp, kTuple);
        conn->ExpiresNever();
        if (rec == bhttp::error::need_buffer) rec = {};
        if (rec) {
          too_large = rec == bhttp::error::body_limit;
          body_ok = false;
          break;
        }
        size_t got = piece.size() - bp.get().body().size;
        if (!collect.Append(piece.data(), got)) {
          body_ok = false;
          break;
        }
      }
      if (!body_ok) {
        // Unread bytes remain: answer (when we can) and close.
        co_await WriteSimple(*conn, version, too_large ? 413 : 400, false,
                             too_large ? "413 Request Entity Too Large" : "400 Bad Request");
        break;
      }

      http::Response res;
      res.headers.Reserve(16);  // the chain sets about a dozen
      ConnSink sink(conn.get(), version, head, req->ctx, ioc_.get_executor());
      res.sink = &sink;
      auto run = [this, &req, &res] {
        try {
          engine->Serve(*req, res);
        } catch (const std::exception& e) {
          // Only reachable when the chain's own recovery is not in front (custom engines).
          LOG_ERROR("[http] request failed: {}", base::QuoteText(e.what()));
          res.status = 500;
          res.body.clear();
          res.file.reset();
          res.close = true;
        }
      };
      // Most requests are short: run them on this network thread, as long as at least one
      // network thread stays free to serve the others; beyond that (streams, long fetches
      // piling up) they go to the worker pool. A handler may block either way.
      if (inline_busy_.fetch_add(1) < inline_budget_) {
        run();
        inline_busy_.fetch_sub(1);
      } else {
        inline_busy_.fetch_sub(1);
        sink.WatchPeer();  // it may wait in the queue, and it is likely a long one
        co_await RunOnPool(*pool_, run);
      }
      sink.Unwatch();
      if (stopping_ || res.close) keep = false;

      if (res.streaming) {
        bool ok = !res.broken && sink.Finish();
        if (!ok || !sink.chunked()) keep = false;
      } else {
        bool ok = co_await WriteReply(*conn, version, head, keep, res, out);
        if (!ok) keep = false;
        if (out.capacity() > 64 * 1024) std::string().swap(out);  // a file's first piece
      }
      if (!keep) {
        beast::error_code sec;
        conn->stream.socket().shutdown(Tcp::socket::shutdown_send, sec);
        break;
      }
    }
  }

  // Header and in-memory body leave in one write; a file body follows in pieces.
  awaitable<bool> WriteReply(Conn& conn, unsigned version, bool head, bool keep,
                             http::Response& res, std::string& out) {
    bool no_body =
        res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    uint64_t length = res.file ? res.file->length : res.body.size();
    bool default_type = !res.body.empty() && !res.file && !res.headers.Has("Content-Type");
    out.clear();
    AppendHead(out, version, res.status, res.headers, default_type,
               no_body ? -1 : static_cast<int64_t>(length), keep);
    if (!res.file) {
      if (head || no_body || res.body.empty()) co_return co_await WriteAll(conn, net::buffer(out));
      std::array<net::const_buffer, 2> both{net::buffer(out), net::buffer(res.body)};
      co_return co_await WriteAll(conn, both);
    }
    if (head || no_body) co_return co_await WriteAll(conn, net::buffer(out));
    // The head leaves together with the first piece (a small file: in one write).
    constexpr size_t kPiece = 256 * 1024;
    uint64_t off = res.file->offset, left = res.file->length;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(std::min<uint64_t>(left, kPiece)));
    ssize_t first = left ? ::pread(res.file->fd.get(), out.data() + at, out.size() - at,
                                   static_cast<off_t>(off))
                         : 0;
    out.resize(at + static_cast<size_t>(std::max<ssize_t>(first, 0)));
    if (!co_await WriteAll(conn, net::buffer(out))) co_return false;
    if (left > 0 && first <= 0) co_return false;  // the file shrank: the reply cannot be completed
    off += static_cast<uint64_t>(first);
    left -= static_cast<uint64_t>(first);
    std::vector<char> chunk;
    if (left > 0) chunk.resize(kPiece);
    while (left > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      ssize_t got = ::pread(res.file->fd.get(), chunk.data(), want, static_cast<off_t>(off));
      if (got <= 0) co_return false;  // the file shrank: the reply cannot be completed
      if (!co_await WriteAll(conn, net::buffer(chunk.data(), static_cast<size_t>(got))))
        co_return false;
      off += static_cast<uint64_t>(got);
      left -= static_cast<uint64_t>(got);
    }
    co_return true;
  }

  // Declared so that the io context dies before what its pending handlers refer to.
  ServerConfig cfg_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<Conn*> conns_;
  std::atomic<bool> stopping_{false};  // written under mu_, read anywhere
  bool serving_ = false;
  int max_conns_ = 1 << 20;  // set at Listen
  Context base_ctx_;
  std::unique_ptr<WorkerPool> pool_;
  std::atomic<int> inline_busy_{0};
  int inline_budget_;
  net::io_context ioc_;
  Tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

Server::Server(std::shared_ptr<Engine> engine, ServerConfig config)
    : impl_(std::make_unique<Impl>(std::move(engine), config)) {}

Result<std::unique_ptr<Server>> Server::Create(Options opts, ServerConfig config) {
  auto engine = TOLV_TRY(SetupRouter(std::move(opts)));
  return std::make_unique<Server>(std::move(engine), config);
}

Server::~Server() = default;
Engine& Server::engine() { return *impl_->engine; }
Result<int> Server::Listen(const std::string& host, int port) { return impl_->Listen(host, port); }
Status Server::Serve() { return impl_->Serve(); }
Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return impl_->Shutdown(deadline);
}

}  // namespace tolv::router
