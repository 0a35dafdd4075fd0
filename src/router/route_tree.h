// Path matching of the engine: static segments, ":name" (one segment) and "*name" (the rest
// of the path, leading slash included), per method, with trailing-slash hints.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace tolv::router {

class RouteTree {
 public:
  RouteTree();
  ~RouteTree();
  // Registers `path` (must begin with "/"). Returns false when the same method and path, or
  // a conflicting wildcard at the same place, is already registered.
  bool Add(std::string_view method, std::string_view path, http::HandlersChain chain);

  struct Match {
    const http::HandlersChain* chain = nullptr;  // null when nothing matched
    std::map<std::string, std::string> params;
  };
  // Finds the route of `method` for the decoded `path`. Static segments win over ":name",
  // which wins over "*name".
  Match Find(std::string_view method, std::string_view path) const;
  // True when `path` with its trailing slash added or removed matches `method`.
  bool TrailingSlashMatch(std::string_view method, std::string_view path) const;

  struct Entry {
    std::string method;
    std::string path;
  };
  // Every route in registration order.
  const std::vector<Entry>& Routes() const { return routes_; }

 private:
  struct Node;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> roots_;  // per method
  std::vector<Entry> routes_;
};

}  // namespace tolv::router
