/*
 * Answers the document search and the text search of the current vault. Both run the service
 * search first and add the sync coverage only once it has succeeded. They part on failure: the
 * document search reports an error, while the text search with regex on answers 200 with a marker.
 */
#include "controller/search.h"

#include <string>

#include "base/json_util.h"
#include "base/text_format.h"
#include "controller/api.h"
#include "service/search.h"
#include "service/search_coverage.h"
#include "service/text_search.h"
#include "service/vault_scope.h"

namespace tolv::controller {
namespace {

using base::Json;

// Message keys, not texts: ReplyError turns them into the request's language and, when given an
// error, adds its detail after the message.
constexpr std::string_view kNeedKeywords = "api.error.please_provide_search_keywords_64e50b";
constexpr std::string_view kSearchFailed = "api.error.search_failed_81665c";

}  // namespace

http::HandlerFunc Search(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    const std::string q = c.req.QueryValue("q");
    // Blanks alone name nothing to look for; they would only cost an embedding request.
    if (base::TrimAsciiSpace(q).empty()) return ReplyError(c, *hooks, 400, kNeedKeywords);
    // Taken once and used twice, so results and coverage speak of the same vault.
    service::VaultScope scope = service::VaultScope::Current();
    auto results = service::Search(scope, q);
    if (!results) return ReplyError(c, *hooks, 500, kSearchFailed, results.error());
    Json reply = Json::object();
    reply["coverage"] = service::SearchCoverage(scope.paths.vault_root);
    reply["query"] = q;
    reply["results"] = service::ToJson(*results);
    reply["total"] = results->size();
    c.JsonReply(200, reply);
  };
}

http::HandlerFunc TextSearch(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    // No blank check as in Search; the text goes to the service untouched, since spaces can matter
    // in a literal search.
    const std::string q = c.req.QueryValue("q");
    const bool case_sensitive = FlagParam(c.req, "case");
    const bool whole_word = FlagParam(c.req, "word");
    const bool regex = FlagParam(c.req, "regex");
    service::VaultScope scope = service::VaultScope::Current();
    auto found = service::TextSearch(scope, q, case_sensitive, whole_word, regex);
    if (!found) {
      // The front end shows this as an invalid expression, not as a failure.
      if (regex)
        return c.JsonReply(200,
                           Json{{"files", Json::array()}, {"regex_error", true}, {"total", 0}});
      return ReplyError(c, *hooks, 500, kSearchFailed, found.error());
    }
    Json reply = Json::object();
    reply["coverage"] = service::SearchCoverage(scope.paths.vault_root);
    reply["files"] = service::ToJson(found->files);
    reply["query"] = q;
    // Counts matches, not files: one document with "zebra" on two lines gives 2.
    reply["total"] = found->total;
    reply["truncated"] = found->truncated;
    c.JsonReply(200, reply);
  };
}

}  // namespace tolv::controller
