/*
 * Collects routes during setup and runs a handler chain for each request. A RouterGroup joins its
 * prefix and middleware to a handler and passes the result to AddRoute, which stores it in the
 * tree. The chain is put together at that moment, so middleware given to Engine::Use later reaches
 * the unmatched chain but not routes already added. Serve runs the chain the tree finds, or else
 * unmatched_, which ends in a redirect or a 404.
 */
#include "router/engine.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolv::router {
namespace {

std::string EscapePath(std::string_view p) {
  static const char* k_hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    // strchr also finds the terminating zero of its list, so a zero byte is ruled out first and
    // becomes %00.
    if (std::isalnum(c) || (c != 0 && std::strchr("-._~/:@!$&'()*+,;=", c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first: a blank, 0x20, gives "%20".
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    }
  }
  return out;
}

}  // namespace

RouterGroup RouterGroup::Group(std::string_view relative) const {
  return RouterGroup(engine_, prefix_ + std::string(relative), middleware_, names_);
}

void RouterGroup::Handle(std::string_view method, std::string_view relative,
                         http::HandlerFunc handler) {
  // Global middleware runs before the group's own, and the handler comes last.
  http::HandlersChain chain = engine_->global_;
  chain.insert(chain.end(), middleware_.begin(), middleware_.end());
  chain.push_back(std::move(handler));
  std::string path = prefix_;
  path.append(relative);
  if (path.empty()) path.push_back('/');
  engine_->AddRoute(method, std::move(path), prefix_, names_, std::move(chain));
}

Engine::Engine() : unmatched_{[this](http::Ctx& c) { Unmatched(c); }} {}

void Engine::Use(http::HandlerFunc mw) {
  // Inserting before the last element keeps Unmatched at the end, behind all middleware.
  unmatched_.insert(unmatched_.end() - 1, mw);
  global_.push_back(std::move(mw));
}

RouterGroup Engine::Group(std::string_view prefix) {
  return RouterGroup(this, std::string(prefix), {}, {});
}

void Engine::Handle(std::string_view method, std::string_view path, http::HandlerFunc handler) {
  Group("").Handle(method, path, std::move(handler));
}

void Engine::AddRoute(std::string_view method, std::string path, std::string group,
                      std::vector<std::string> guards, http::HandlersChain chain) {
  if (!tree_.Add(method, path, std::move(chain))) {
    std::fprintf(stderr, "route conflict: %.*s %s\n", static_cast<int>(method.size()),
                 method.data(), path.c_str());
    std::abort();
  }
  routes_.push_back({std::string(method), std::move(path), std::move(group), std::move(guards)});
}

void Engine::Serve(http::Request& req, http::Response& res) const {
  auto match = tree_.Find(req.method, req.path);
  if (match.chain) {
    // Set before the chain runs, so that its handlers can read them.
    req.params = std::move(match.params);
    http::Ctx c(req, res, match.chain);
    c.Run();
    return;
  }
  // Unmatched: the whole global chain runs first, so guards (token, host) answer before a
  // redirect or a 404 reveals anything about the route table.
  http::Ctx c(req, res, &unmatched_);
  c.Run();
}

bool Engine::RefusedAtHeader(http::Request& req, http::Response& res) const {
  if (header_guard_.empty()) return false;
  http::Ctx c(req, res, &header_guard_);
  c.Run();
  // Only an abort counts as a refusal; a guard that merely returns lets the request go on.
  return c.IsAborted();
}

void Engine::Unmatched(http::Ctx& c) const {
  if (tree_.TrailingSlashMatch(c.req.method, c.req.path)) {
    std::string to = c.req.path;
    if (to.back() == '/')
      to.pop_back();
    else
      to.push_back('/');
    to = EscapePath(to);
    // "//host" would be read as another origin.
    while (to.size() > 1 && to[0] == '/' && to[1] == '/') to.erase(0, 1);
    if (!c.req.raw_query.empty()) to += "?" + c.req.raw_query;
    // 307 makes the client repeat the same method and body, whereas after a 301 it may switch to
    // GET.
    c.res.status = c.req.method == "GET" ? 301 : 307;
    c.res.headers.Set("Location", to);
    c.res.body.clear();
    return;
  }
  c.Text(404, "404 page not found");
}

}  // namespace tolv::router
