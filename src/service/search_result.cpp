#include "service/search_result.h"

#include "base/json_util.h"

namespace tolv::service {

base::Json ToJson(const SearchResult& r) {
  using base::Json;
  Json j = Json::object();
  j["id"] = r.id;
  j["title"] = r.title;
  j["rel_path"] = r.rel_path;
  j["category"] = r.category;
  j["snippet"] = r.snippet;
  return j;
}

base::Json ToJson(const std::vector<SearchResult>& results) {
  using base::Json;
  Json a = Json::array();
  for (const auto& r : results) a.push_back(ToJson(r));
  return a;
}

}  // namespace tolv::service
