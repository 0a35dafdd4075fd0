// Byte ranges and their validators on the reply of a file. Input: the Range value, a newline,
// the If-Range value (an empty line: no If-Range), a newline, then the file's bytes. The reply
// carries the strong tag "v1" and the file the date of kMtime, so both kinds of If-Range
// validator can hold.
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "router/static_files.h"

namespace {

constexpr std::time_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
// CheckByteranges lets one multipart reply carry no more distinct parts than this.
constexpr size_t kMaxRanges = 16;

// Both ends are inclusive, as in the Content-Range header: "bytes 2-5/10" gives first 2, last 5,
// size 10 and names four bytes, which is why lengths are computed as last - first + 1.
struct Span {
  uint64_t first = 0, last = 0, size = 0;
};

// The whole text must be one decimal number. from_chars reports an error for empty text, a sign or
// a value over 64 bits, and the check on `end` refuses trailing characters.
uint64_t Number(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  TOLV_FUZZ_CHECK(ec == std::errc() && end == s.data() + s.size());
  return v;
}

// "bytes a-b/size", inside the file.
Span ParseContentRange(std::string_view v, uint64_t size) {
  TOLV_FUZZ_CHECK(v.starts_with("bytes "));
  v.remove_prefix(6);
  // Both searches start at the front. A slash before the dash ends up inside the first number,
  // where Number refuses it.
  size_t dash = v.find('-'), slash = v.find('/');
  TOLV_FUZZ_CHECK(dash != std::string_view::npos && slash != std::string_view::npos);
  Span s{Number(v.substr(0, dash)), Number(v.substr(dash + 1, slash - dash - 1)),
         Number(v.substr(slash + 1))};
  // Since last must be below size, no range is valid for an empty file. The later substr calls
  // rely on these bounds.
  TOLV_FUZZ_CHECK(s.size == size && s.first <= s.last && s.last < size);
  return s;
}

// CheckContent and CheckFile both build their request here, so their replies can be compared.
// Range is set even when empty, while an empty If-Range leaves the header out.
void SetUp(tolv::http::Request& req, std::string_view range, std::string_view if_range) {
  req.method = "GET";
  req.headers.Set("Range", std::string(range));
  if (!if_range.empty()) req.headers.Set("If-Range", std::string(if_range));
}

// The multipart/byteranges body: each part's bytes are the file's bytes it names, and the
// parts do not overlap.
void CheckByteranges(const tolv::http::Response& res, std::string_view content) {
  std::string ctype = res.headers.Get("Content-Type");
  TOLV_FUZZ_CHECK(ctype.starts_with("multipart/byteranges; boundary="));
  // The prefix check above makes the first '=' the one after "boundary", and the rest of the value
  // is taken as the boundary unquoted. The delimiter includes the leading line break, so the body
  // must begin with one too.
  const std::string delim = "\r\n--" + ctype.substr(ctype.find('=') + 1);
  std::string_view body = res.body;
  std::set<std::pair<uint64_t, uint64_t>> spans;
  while (true) {
    TOLV_FUZZ_CHECK(body.starts_with(delim));
    body.remove_prefix(delim.size());
    // The closing mark must be all that is left, so bytes after the last delimiter fail the next
    // check.
    if (body == "--\r\n") break;
    TOLV_FUZZ_CHECK(body.starts_with("\r\nContent-Range: "));
    // Two bytes of line break and fifteen of "Content-Range: ".
    body.remove_prefix(17);
    size_t eol = body.find("\r\n");
    TOLV_FUZZ_CHECK(eol != std::string_view::npos);
    Span s = ParseContentRange(body.substr(0, eol), content.size());
    // The search starts at the Content-Range value, so further headers after it are skipped. When
    // there are none, this is the same position as `eol`.
    size_t head_end = body.find("\r\n\r\n");
    TOLV_FUZZ_CHECK(head_end != std::string_view::npos);
    body.remove_prefix(head_end + 4);
    uint64_t n = s.last - s.first + 1;
    // The span lies inside the file, so the right side has exactly n bytes. Equality therefore
    // proves that the body holds n bytes as well, and remove_prefix cannot run past its end.
    TOLV_FUZZ_CHECK(body.substr(0, n) == content.substr(s.first, n));
    body.remove_prefix(n);
    spans.emplace(s.first, s.last);
  }
  // The set is sorted by first byte, so the parts may arrive in any order. `next` is the first
  // byte after the previous span: 0-4 then 5-9 passes with 5 >= 5, while 0-4 then 4-9 fails.
  uint64_t next = 0;
  for (auto [first, last] : spans) {
    TOLV_FUZZ_CHECK(first >= next);
    next = last + 1;
  }
  // A single remaining range has to come as a plain 206, not as multipart.
  TOLV_FUZZ_CHECK(spans.size() >= 2 && spans.size() <= kMaxRanges);
}

// Besides checking the reply, this hands its status and Content-Range to CheckFile as the expected
// result. A 206 with an empty Content-Range stands for a multipart reply there.
void CheckContent(std::string_view range, std::string_view if_range, std::string_view content,
                  int& status, std::string& content_range) {
  tolv::http::Request req;
  tolv::http::Response res;
  SetUp(req, range, if_range);
  res.headers.Set("ETag", "\"v1\"");
  tolv::http::Ctx c(req, res, nullptr);
  tolv::router::ServeContent(c, "file.bin", content, kMtime);
  status = res.status;
  content_range = res.headers.Get("Content-Range");
  switch (res.status) {
    case 200:
      TOLV_FUZZ_CHECK(res.body == content);
      TOLV_FUZZ_CHECK(content_range.empty());
      break;
    case 206:
      if (res.headers.Get("Content-Type").starts_with("multipart/byteranges")) {
        TOLV_FUZZ_CHECK(content_range.empty());
        CheckByteranges(res, content);
      } else {
        Span s = ParseContentRange(content_range, content.size());
        TOLV_FUZZ_CHECK(res.body == content.substr(s.first, s.last - s.first + 1));
      }
      break;
    case 416:
      TOLV_FUZZ_CHECK(content_range == "bytes */" + std::to_string(content.size()));
      break;
    default:
      TOLV_FUZZ_CHECK(false && "unexpected status");
  }
}

// The same request against the file as an open descriptor: one range at most.
void CheckFile(std::string_view range, std::string_view if_range, std::string_view content,
               int content_status, const std::string& content_range) {
  // An anonymous file in memory needs no path and leaves nothing on disk between runs.
  int fd = ::memfd_create("range-fuzz", MFD_CLOEXEC);
  TOLV_FUZZ_CHECK(fd >= 0);
  TOLV_FUZZ_CHECK(::write(fd, content.data(), content.size()) ==
                  static_cast<ssize_t>(content.size()));
  tolv::http::Request req;
  tolv::http::Response res;
  SetUp(req, range, if_range);
  res.headers.Set("ETag", "\"v1\"");
  tolv::http::Ctx c(req, res, nullptr);
  tolv::router::ServeFile(c, "file.bin", tolv::platform::UniqueFd(fd), content.size(), kMtime);
  // Return before the checks on res.file, since a refused range is not required to carry a file.
  if (content_status == 416) {
    TOLV_FUZZ_CHECK(res.status == 416);
    TOLV_FUZZ_CHECK(res.headers.Get("Content-Range") == content_range);
    return;
  }
  TOLV_FUZZ_CHECK(res.file != nullptr);
  TOLV_FUZZ_CHECK(res.file->offset + res.file->length <= content.size());
  // Only a single range is expected to match the in-memory reply. A multipart 206 falls to the
  // other branch, where the same request must give the whole file with status 200.
  if (content_status == 206 && !content_range.empty()) {
    TOLV_FUZZ_CHECK(res.status == 206);
    TOLV_FUZZ_CHECK(res.headers.Get("Content-Range") == content_range);
    Span s = ParseContentRange(content_range, content.size());
    TOLV_FUZZ_CHECK(res.file->offset == s.first && res.file->length == s.last - s.first + 1);
  } else {
    // The whole file: no range, or several of them.
    TOLV_FUZZ_CHECK(res.status == 200);
    TOLV_FUZZ_CHECK(res.file->offset == 0 && res.file->length == content.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [range, rest] = tolv::fuzz::CutLine(tolv::fuzz::AsView(data, size));
  auto [if_range, content] = tolv::fuzz::CutLine(rest);
  int status = 0;
  std::string content_range;
  // This must run first, because CheckFile compares against the status and Content-Range it fills
  // in.
  CheckContent(range, if_range, content, status, content_range);
  CheckFile(range, if_range, content, status, content_range);
  return 0;
}
