// The request target and its query: splitting into path and query, percent decoding, query
// parsing and encoding, and cookies. Input: the request target; the same bytes also serve as a
// Cookie header and as text to escape.
#include <string>

#include "fuzz/fuzz_check.h"
#include "http/http.h"

namespace {

using tolv::http::PercentDecode;

void CheckSplit(std::string_view target) {
  tolv::http::Request req;
  std::optional<std::string> authority;
  if (!tolv::http::SplitTarget(target, req, authority)) return;
  TOLV_FUZZ_CHECK(!req.target.empty() && req.target.front() == '/');
  if (authority) {
    TOLV_FUZZ_CHECK(!authority->empty());
    TOLV_FUZZ_CHECK(authority->find_first_of("/?") == std::string::npos);
    // The authority follows the scheme; what follows it is the target, with "/" put before a
    // bare query.
    size_t from = target.find("//") + 2;
    TOLV_FUZZ_CHECK(target.substr(from, authority->size()) == *authority);
    std::string_view rest = target.substr(from + authority->size());
    TOLV_FUZZ_CHECK(req.target == rest || req.target == "/" + std::string(rest));
  } else {
    TOLV_FUZZ_CHECK(req.target == target);
  }
  size_t q = req.target.find('?');
  std::string_view path = std::string_view(req.target).substr(0, q);
  TOLV_FUZZ_CHECK(req.path == PercentDecode(path, false));
  TOLV_FUZZ_CHECK(req.path.size() <= path.size());
  if (q == std::string::npos) {
    TOLV_FUZZ_CHECK(req.raw_query.empty());
  } else {
    TOLV_FUZZ_CHECK(req.raw_query == req.target.substr(q + 1));
  }
}

void CheckQuery(std::string_view raw) {
  tolv::http::Query q = tolv::http::ParseQuery(raw);
  size_t values = 0;
  for (const auto& [name, list] : q) {
    TOLV_FUZZ_CHECK(!list.empty());
    TOLV_FUZZ_CHECK(name.size() <= raw.size());
    for (const auto& v : list) TOLV_FUZZ_CHECK(v.size() <= raw.size());
    values += list.size();
  }
  size_t pieces = 1;
  for (char c : raw) pieces += c == '&';
  TOLV_FUZZ_CHECK(values <= pieces);
  // Encoding and parsing again gives the same names and values.
  TOLV_FUZZ_CHECK(tolv::http::ParseQuery(tolv::http::EncodeQuery(q)) == q);
}

void CheckEscape(std::string_view s) {
  std::string escaped = tolv::http::QueryEscape(s);
  for (char c : escaped) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    TOLV_FUZZ_CHECK(unreserved || c == '%' || c == '+');
  }
  TOLV_FUZZ_CHECK(PercentDecode(escaped, true) == s);
  TOLV_FUZZ_CHECK(PercentDecode(s, false).size() <= s.size());
}

void CheckCookie(std::string_view line) {
  tolv::http::Request req;
  req.headers.Add("Cookie", std::string(line));
  // A name taken from the header itself, so that lookups also find something.
  std::string_view name = tolv::http::Trim(line.substr(0, line.find_first_of("=;")));
  for (std::string_view n : {name, std::string_view("session")}) {
    auto v = req.Cookie(n);
    if (v) TOLV_FUZZ_CHECK(line.find(*v) != std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = tolv::fuzz::AsView(data, size);
  CheckSplit(in);
  size_t q = in.find('?');
  CheckQuery(q == std::string_view::npos ? in : in.substr(q + 1));
  CheckEscape(in);
  CheckCookie(in);
  return 0;
}
