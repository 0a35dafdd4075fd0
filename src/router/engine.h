// The request dispatcher: global middleware, groups with their own middleware, the route
// tree, trailing-slash redirects and the 404 reply. Transport-neutral (see server.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "router/route_tree.h"

namespace tolv::router {

class Engine;

// A path prefix with its own middleware; routes registered through it get the engine's
// global middleware (as it stood then), then the group's, then the handler.
class RouterGroup {
 public:
  RouterGroup(Engine* engine, std::string prefix, http::HandlersChain middleware,
              std::vector<std::string> names)
      : engine_(engine),
        prefix_(std::move(prefix)),
        middleware_(std::move(middleware)),
        names_(std::move(names)) {}
  // Adds middleware, known as `name` in the route listing, for routes registered on this
  // group from now on.
  void Use(std::string name, http::HandlerFunc mw) {
    names_.push_back(std::move(name));
    middleware_.push_back(std::move(mw));
  }
  // A nested group under `relative` with this group's middleware.
  RouterGroup Group(std::string_view relative) const;
  // Registers `handler` for `method` at prefix + `relative`. Aborts on a conflicting route
  // (a programming error of the route table).
  void Handle(std::string_view method, std::string_view relative, http::HandlerFunc handler);
  void GET(std::string_view rel, http::HandlerFunc h) { Handle("GET", rel, std::move(h)); }
  void HEAD(std::string_view rel, http::HandlerFunc h) { Handle("HEAD", rel, std::move(h)); }
  void POST(std::string_view rel, http::HandlerFunc h) { Handle("POST", rel, std::move(h)); }
  void DELETE(std::string_view rel, http::HandlerFunc h) { Handle("DELETE", rel, std::move(h)); }
  const std::string& prefix() const { return prefix_; }

 private:
  Engine* engine_;
  std::string prefix_;
  http::HandlersChain middleware_;
  std::vector<std::string> names_;
};

class Engine {
 public:
  Engine();
  Engine(const Engine&) = delete;  // the unmatched chain refers to this engine
  Engine& operator=(const Engine&) = delete;
  // Appends global middleware. It applies to routes registered after this call and to every
  // request that no route matches.
  void Use(http::HandlerFunc mw);
  // The root group ("" prefix) and named groups.
  RouterGroup Group(std::string_view prefix);
  void Handle(std::string_view method, std::string_view path, http::HandlerFunc handler);
  void GET(std::string_view p, http::HandlerFunc h) { Handle("GET", p, std::move(h)); }
  void POST(std::string_view p, http::HandlerFunc h) { Handle("POST", p, std::move(h)); }

  // Runs one request through the engine and fills `res`.
  void Serve(http::Request& req, http::Response& res) const;

  // The port the server listens on: the host check and the own-origin test read it.
  void SetPort(int port) { port_ = port; }
  int port() const { return port_; }

  // A guard the server runs on a request's header before it reads the body, so that a
  // refused request costs no upload. It ends the request (Abort*) to refuse it.
  void SetHeaderGuard(http::HandlerFunc guard) { header_guard_ = {std::move(guard)}; }
  // Runs the header guard on `req` (body not read yet); true when it refused, with the reply
  // in `res`.
  bool RefusedAtHeader(http::Request& req, http::Response& res) const;

  struct RouteInfo {
    std::string method;
    std::string path;
    std::string group;                // prefix of the group it was registered through
    std::vector<std::string> guards;  // names of the group middleware in front of it
  };
  // Every registered route in registration order.
  const std::vector<RouteInfo>& Routes() const { return routes_; }
  // Keeps `state` alive as long as the engine (handlers refer to it).
  void Keep(std::shared_ptr<const void> state) { keep_.push_back(std::move(state)); }

 private:
  friend class RouterGroup;
  void AddRoute(std::string_view method, std::string path, std::string group,
                std::vector<std::string> guards, http::HandlersChain chain);

  // The reply to a path no route matches: a trailing-slash redirect or 404.
  void Unmatched(http::Ctx& c) const;

  RouteTree tree_;
  http::HandlersChain global_;
  http::HandlersChain unmatched_;  // global_ followed by Unmatched
  std::vector<RouteInfo> routes_;
  int port_ = 0;
  http::HandlersChain header_guard_;
  std::vector<std::shared_ptr<const void>> keep_;
};

}  // namespace tolv::router
