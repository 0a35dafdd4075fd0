/*
 * Turns raw request text into paths, queries, headers and cookies, and runs the handler chain that
 * fills in the reply. SplitTarget cuts a target into a decoded path and a raw query, which Request
 * parses on first use and then keeps. Ctx steps through the handlers with one shared index and an
 * abort flag, and its reply helpers write into the Response. A streamed reply goes through the
 * sink instead, and once a send fails the stream stays broken.
 */
#include "http/http.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "base/json_util.h"
namespace tolv::http {
namespace {

// Returns -1 for a non-hex character, so callers can tell it from the digit value 0.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IEquals(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal takes no end for b and would read past a shorter
  // one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The result is a view into the caller's text, so it lives no longer than that text. Input of
// blanks alone gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Headers::Get(std::string_view name) const {
  const std::string* v = Find(name);
  return v ? *v : std::string();
}
const std::string* Headers::Find(std::string_view name) const {
  for (auto& [k, v] : fields_)
    if (IEquals(k, name)) return &v;
  return nullptr;
}
std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (auto& [k, v] : fields_)
    if (IEquals(k, name)) out.push_back(v);
  return out;
}
bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return IEquals(f.first, name); });
}
// Removes every match, whatever its case, then appends, so a replaced field moves to the end of
// the order.
void Headers::Set(std::string_view name, std::string value) {
  Del(name);
  fields_.emplace_back(std::string(name), std::move(value));
}
void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}
void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return IEquals(f.first, name); });
}

std::string PercentDecode(std::string_view s, bool plus_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An escape needs two more characters. In "%41%4" the first escape becomes 'A', while the
    // cut-off "%4" is copied as it stands.
    if (c == '%' && i + 2 < s.size()) {
      int h = HexVal(s[i + 1]), l = HexVal(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        // Steps over both digits so that decoded output is never decoded again: "%2541" gives
        // "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += (plus_space && c == '+') ? ' ' : c;
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static const char* k_hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 valid for isalnum and as table indexes: 0xC3 splits
  // into 12 and 3 and is written "%C3".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    }
  }
  return out;
}

// Splits on '&' and '=' before decoding, so an escaped "%26" stays inside its value. "a=1&&b&a=2"
// gives a the values "1" and "2" and b one empty value; the empty part is skipped.
Query ParseQuery(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string name = PercentDecode(part.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(part.substr(eq + 1), true);
    q[name].push_back(std::move(value));
  }
  return q;
}

std::string EncodeQuery(const Query& q) {
  std::string out;
  // Repeated values become repeated pairs: a with "1" and "2" gives "a=1&a=2". A name with an
  // empty value list writes nothing.
  for (auto& [name, values] : q) {  // std::map iterates in sorted order
    for (auto& v : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(name);
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

// On success the path is decoded but target and raw_query stay as sent. When there is no '?',
// raw_query is left untouched. The authority is assigned only for an absolute target, and before
// the check that it is not empty, so it can be set even when the result is false.
bool SplitTarget(std::string_view target, Request& req, std::optional<std::string>& authority) {
  // Declared at function level because target may become a view of it and is read until the end.
  std::string absolute_path;
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t scheme = target.find("//") + 2;
    // The authority ends at the path or, when there is none, at the query.
    size_t end = target.find_first_of("/?", scheme);
    authority =
        std::string(target.substr(scheme, end == std::string_view::npos ? end : end - scheme));
    if (authority->empty()) return false;
    if (end == std::string_view::npos) {
      target = "/";
    } else if (target[end] == '?') {
      absolute_path = "/" + std::string(target.substr(end));
      target = absolute_path;
    } else {
      target = target.substr(end);
    }
  }
  if (target.empty() || target.front() != '/') return false;
  req.target = std::string(target);
  size_t q = target.find('?');
  // The cut at '?' precedes decoding, so "/a%3Fb?c" gives the path "/a?b" and the query "c".
  req.path = PercentDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) req.raw_query = std::string(target.substr(q + 1));
  return true;
}

Body::~Body() {
  // Unmapping uses the current size, so size must not change once View has mapped the file.
  if (map_) ::munmap(map_, size);
}

std::string_view Body::View() const {
  if (!spool_fd) return data;
  // mmap rejects a zero length, so an empty spool is answered here.
  if (size == 0) return {};
  if (!map_) {
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, spool_fd.get(), 0);
    if (m == MAP_FAILED) return {};
    // The mapping is kept for later calls and released by the destructor, so returned views must
    // not outlive the Body.
    map_ = m;
  }
  return std::string_view(static_cast<const char*>(map_), size);
}

std::string Body::ReadAll() const {
  if (!spool_fd) return data;
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    // pread may return fewer bytes than asked, so the loop continues from done. It takes an
    // explicit offset and leaves the descriptor's own position alone. An error or an early end of
    // file discards the partial result.
    ssize_t n = ::pread(spool_fd.get(), out.data() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return "";
    done += static_cast<size_t>(n);
  }
  return out;
}

const Query& Request::QueryAll() const {
  // The parse is cached, so a change to raw_query after the first lookup is not seen.
  if (!query_) query_ = ParseQuery(raw_query);
  return *query_;
}

std::string Request::QueryValue(std::string_view name) const {
  auto& q = QueryAll();
  auto it = q.find(std::string(name));
  return it == q.end() || it->second.empty() ? "" : it->second.front();
}

// Searches every Cookie header in order and returns the first match. Names compare
// case-sensitively, unlike header names, and parts without '=' are skipped. One pair of enclosing
// quotes is dropped, so a="x" yields x; the value is not percent-decoded.
std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (auto& line : headers.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (Trim(part.substr(0, eq)) != name) continue;
      std::string_view v = Trim(part.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::string Request::Param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? "" : it->second;
}

bool Response::BeginStream() {
  if (streaming) return !broken;
  if (!sink) return false;
  // Set before the sink is called, so a failed Begin is not tried again; later calls just report
  // broken.
  streaming = true;
  if (!sink->Begin(status, headers, compress)) broken = true;
  return !broken;
}

bool Response::Write(std::string_view data) {
  if (!streaming && !BeginStream()) return false;
  if (broken) return false;
  if (!sink->Write(data)) broken = true;
  return !broken;
}

// The index is shared by nested calls. With three members, if the first calls Next, the inner loop
// runs the second and third and leaves the index at 3. Back in the outer loop it becomes 4, so
// nothing runs twice. A member that returns without calling Next is followed by the next one
// through the same loop.
void Ctx::Next() {
  ++index_;
  // The abort flag is tested between members, so Abort does not interrupt the member that calls
  // it.
  while (!aborted_ && index_ < static_cast<int64_t>(chain_->size())) {
    (*chain_)[static_cast<size_t>(index_)](*this);
    ++index_;
  }
}

void Ctx::Run() {
  // Next increments before it runs anything, so -1 makes member 0 the first.
  index_ = -1;
  aborted_ = false;
  Next();
}

void Ctx::AbortWithStatus(int status) {
  res.status = status;
  res.body.clear();
  // A file would take the place of the body, so it is dropped as well. Headers already set are
  // kept.
  res.file.reset();
  Abort();
}

void Ctx::JsonReply(int status, const base::Json& body) {
  res.status = status;
  res.headers.Set("Content-Type", "application/json; charset=utf-8");
  res.body = base::DumpJsonCompact(body);
}

void Ctx::AbortWithJson(int status, const base::Json& body) {
  JsonReply(status, body);
  Abort();
}

void Ctx::Text(int status, std::string body, std::string content_type) {
  res.status = status;
  res.headers.Set("Content-Type", std::move(content_type));
  res.body = std::move(body);
}

void Ctx::Error(int status, std::string message) {
  AbortWithJson(status, base::Json{{"error", std::move(message)}});
}

}  // namespace tolv::http
