/*
 * Answers the graph request by reading four query parameters, building the graph of the current
 * vault and sending it as JSON. Bad parameters turn into 0 on the way, so only a failed build
 * gives an error reply.
 */
#include "controller/graph.h"

#include <charconv>
#include <string>

#include "base/json_util.h"
#include "controller/api.h"
#include "service/graph.h"

namespace tolv::controller {
namespace {

constexpr std::string_view kGraphFailed = "api.error.failed_to_build_knowledge_map_2a9596";

// A decimal number within [lo, hi]; anything else (empty, "auto", text, NaN) gives 0.
double RangeParam(std::string_view text, double lo, double hi) {
  double v = 0;
  const char* end = text.data() + text.size();
  // Parsing must use up the whole text: "0.5x" stops at the x and gives 0.
  auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != end) return 0;
  // NaN fails both comparisons and so ends as 0 too.
  return v >= lo && v <= hi ? v : 0;
}

}  // namespace

GraphParams ReadGraphParams(const http::Request& req) {
  GraphParams p;
  p.days = IntParam(req, "days", 0, 7, 365);
  p.min = RangeParam(req.QueryValue("min"), 0.3, 0.9);
  p.max = IntParam(req, "max", 0, 10, 2000);
  const std::string merge = req.QueryValue("merge");
  // Needs its own value because 0 already means automatic; the match is exact, so "OFF" gives 0.
  p.merge = merge == "off" ? -1 : RangeParam(merge, 0.8, 0.98);
  return p;
}

http::HandlerFunc KnowledgeGraph(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    const GraphParams p = ReadGraphParams(c.req);
    // The builder takes max before min, unlike the order of the fields in GraphParams.
    auto graph = service::BuildGraph(service::VaultScope::Current(), p.days, p.max, p.min, p.merge);
    if (!graph) return ReplyError(c, *hooks, 500, kGraphFailed, graph.error());
    c.JsonReply(200, service::ToJson(**graph));
  };
}

}  // namespace tolv::controller
