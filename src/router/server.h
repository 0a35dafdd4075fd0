// The HTTP server that carries the engine: listens on a loopback address, reads requests
// (bodies up to 8 MiB in memory, larger ones spooled to a temporary file), runs each through
// the engine on a worker thread, and writes full or streamed replies with keep-alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "router/engine.h"
#include "router/router.h"

namespace tolv::router {

struct ServerConfig {
  uint64_t memory_body_limit = 8ull << 20;  // bodies above this are spooled to a file
  uint64_t max_body = 64ull << 20;          // above this: 413 and the connection is closed
  std::chrono::seconds idle_timeout{300};   // keep-alive wait for the next request
  std::chrono::seconds read_timeout{60};    // one read of a header or body piece
  // Network threads; all but one may also run short handlers, the rest go to the pool.
  int io_threads = 4;
  int max_workers = 256;  // threads running handlers
  // Open connections at most (0: derived from the descriptor limit at Listen). At the cap a
  // new connection closes the longest-idle keep-alive one, or is closed itself when none idles.
  int max_connections = 0;
};

class Server {
 public:
  // A server for an engine built elsewhere.
  explicit Server(std::shared_ptr<Engine> engine, ServerConfig config = {});
  // Builds the engine from `opts` (SetupRouter) and a server for it.
  static Result<std::unique_ptr<Server>> Create(Options opts, ServerConfig config = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The engine, for registrars that add routes before Serve (the desktop routes).
  Engine& engine();

  // Binds `host` (an IP address such as "127.0.0.1") at `port` (0: a free port chosen by the
  // system) and starts listening. Returns the bound port; the engine learns it too.
  Result<int> Listen(const std::string& host, int port);
  // Serves until Shutdown. Fails when not listening. Returns Ok after a shutdown.
  Status Serve();
  // Stops accepting, closes idle connections and waits for running requests until half the
  // time to `deadline` has passed; then cancels their contexts, and at `deadline` closes what
  // is left and stops the network threads. Returns by `deadline` (give or take a few
  // milliseconds) even when a handler ignores its context: kErrDeadline then, and such a
  // handler keeps its thread, which Serve and the destructor wait for. Safe to call from any
  // thread, more than once.
  Status Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolv::router
