/*
 * Keeps one tree of path segments per HTTP method and walks it to find the handler chain for a
 * request path. Add and Find cut paths with the same Segments function, so registered and
 * requested paths line up segment by segment. A Match points into the tree and is valid only while
 * the tree lives. Nothing here locks, so registration must be over before other threads look up.
 */
#include "router/route_tree.h"

namespace tolv::router {

struct RouteTree::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;  // static segments
  std::unique_ptr<Node> param;                                         // ":name"
  std::string param_name;
  std::unique_ptr<Node> catch_all;  // "*name": always a leaf
  std::string catch_all_name;
  // False for a node that is only a step on the way: adding "/api/doc" alone leaves "api" without
  // a chain, and "/api" does not match.
  bool has_chain = false;
  http::HandlersChain chain;
};

namespace {

// Splits "/a/b/" into {"a", "b", ""}: a trailing slash yields a final empty segment, so
// "/a" and "/a/" are different routes, as they are on the wire.
std::vector<std::string_view> Segments(std::string_view path) {
  // The segments are views into `path`, whose text must outlive them.
  std::vector<std::string_view> out;
  // Also keeps an empty path away from remove_prefix(1), which needs at least one character.
  if (path.empty() || path == "/") {
    out.emplace_back();
    return out;
  }
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

// Defaulted here because the maps' unique_ptr members need the complete Node to destroy it.
RouteTree::RouteTree() = default;
RouteTree::~RouteTree() = default;

bool RouteTree::Add(std::string_view method, std::string_view path, http::HandlersChain chain) {
  if (path.empty() || path.front() != '/') return false;
  auto& root = roots_[std::string(method)];
  if (!root) root = std::make_unique<Node>();
  Node* n = root.get();
  auto segs = Segments(path);
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string_view s = segs[i];
    if (!s.empty() && s.front() == '*') {
      // A catch-all takes the whole rest of the path, so a segment after it could not be reached.
      if (i + 1 != segs.size()) return false;
      if (n->catch_all && n->catch_all_name != s.substr(1)) return false;
      if (!n->catch_all) {
        n->catch_all = std::make_unique<Node>();
        n->catch_all_name = std::string(s.substr(1));
      }
      n = n->catch_all.get();
      break;
    }
    if (!s.empty() && s.front() == ':') {
      if (n->param && n->param_name != s.substr(1)) return false;
      if (!n->param) {
        n->param = std::make_unique<Node>();
        n->param_name = std::string(s.substr(1));
      }
      n = n->param.get();
      continue;
    }
    auto it = n->children.find(s);
    if (it == n->children.end())
      it = n->children.emplace(std::string(s), std::make_unique<Node>()).first;
    n = it->second.get();
  }
  // The same method and path is already taken; the first chain stays.
  if (n->has_chain) return false;
  n->has_chain = true;
  n->chain = std::move(chain);
  routes_.push_back({std::string(method), std::string(path)});
  return true;
}

RouteTree::Match RouteTree::Find(std::string_view method, std::string_view path) const {
  Match m;
  if (path.empty() || path.front() != '/') return m;
  auto rit = roots_.find(method);
  if (rit == roots_.end()) return m;
  auto segs = Segments(path);
  // Offset of segment `i` in `path`, for the catch-all remainder.
  auto offset = [&](size_t i) {
    size_t off = 1;
    for (size_t k = 0; k < i; ++k) off += segs[k].size() + 1;
    return off;
  };
  std::map<std::string, std::string> params;
  // Depth-first with backtracking: a null result sends the search to the next kind. With "/a/b"
  // and "/:x/c", the path "/a/c" first enters "a", fails at "c", then matches with x = "a".
  auto walk = [&](auto&& self, const Node* n, size_t i) -> const Node* {
    if (i == segs.size()) return n->has_chain ? n : nullptr;
    std::string_view s = segs[i];
    if (auto it = n->children.find(s); it != n->children.end()) {
      if (auto* r = self(self, it->second.get(), i + 1)) return r;
    }
    if (n->param && !s.empty()) {
      if (auto* r = self(self, n->param.get(), i + 1)) {
        // Set only on the way back from a hit, so failed branches leave no parameters.
        params[n->param_name] = std::string(s);
        return r;
      }
    }
    if (n->catch_all && n->catch_all->has_chain) {
      // Stepping back one keeps the slash: for "/static/js/a.js" and i = 1, offset is 1+6+1 = 8,
      // and the text from 7 is "/js/a.js".
      params[n->catch_all_name] = std::string(path.substr(offset(i) - 1));
      return n->catch_all.get();
    }
    return nullptr;
  };
  if (const Node* hit = walk(walk, rit->second.get(), 0)) {
    m.chain = &hit->chain;
    m.params = std::move(params);
  }
  return m;
}

bool RouteTree::TrailingSlashMatch(std::string_view method, std::string_view path) const {
  // Dropping the slash of "/" would leave an empty path, which has no route.
  if (path.empty() || path == "/") return false;
  std::string other(path);
  if (other.back() == '/')
    other.pop_back();
  else
    other.push_back('/');
  return Find(method, other).chain != nullptr;
}

}  // namespace tolv::router
