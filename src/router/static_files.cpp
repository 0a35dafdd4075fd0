/*
 * Answers requests for static files from an embedded tree or a disk folder, handling content
 * types, date conditions and byte ranges. StaticHandler turns the route's filepath into bytes
 * through a FileTree and passes them to ServeContent, which builds the reply in memory; ServeFile
 * works from an open descriptor and attaches a file span instead. Both test If-Unmodified-Since
 * first, then If-Modified-Since, and look at If-Range before Range. If-Range is compared with the
 * ETag already on the response, so that header must be set before either function runs.
 */
#include "router/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/hash.h"
#include "base/path_util.h"
#include "platform/fd_io.h"
#include "vault/rel_path.h"

namespace tolv::router {
namespace {

using http::Lower;

class EmbeddedTreeAdaptor : public FileTree {
 public:
  explicit EmbeddedTreeAdaptor(const base::EmbeddedTree* t) : t_(t) {}
  // The view comes straight from the embedded tree, so the storage argument stays untouched. A
  // null tree acts as an empty one.
  std::optional<std::string_view> Read(std::string_view path, std::string&) const override {
    if (!t_) return std::nullopt;
    return t_->Read(path);
  }
  bool IsDir(std::string_view path) const override {
    // The embedded tree is asked for its root as an empty path, while callers here write it as
    // ".".
    return t_ && t_->IsDir(path == "." ? "" : path);
  }

 private:
  const base::EmbeddedTree* t_;
};

class DiskTree : public FileTree {
 public:
  explicit DiskTree(std::string root) : root_(std::move(root)) {}
  // On success the returned view points into storage, so the caller must keep that string alive
  // and unchanged while using the view.
  std::optional<std::string_view> Read(std::string_view path, std::string& storage) const override {
    if (!ValidRelPath(path)) return std::nullopt;
    std::string full = base::JoinPath(root_, path);
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    platform::UniqueFd fd(::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st{};
    // The check is made on the open descriptor, so the object tested is the one read. A folder can
    // be opened read-only too, and is turned away here.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto data = platform::ReadAll(fd.get());
    if (!data) return std::nullopt;
    storage = std::move(*data);
    return std::string_view(storage);
  }
  bool IsDir(std::string_view path) const override {
    if (!ValidRelPath(path)) return false;
    struct stat st{};
    // lstat does not follow a final link, so a link to a folder does not count as a folder, in
    // line with O_NOFOLLOW in Read.
    return ::lstat(base::JoinPath(root_, path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

 private:
  std::string root_;
};

struct TypeEntry {
  const char* ext;
  const char* type;
};
// ContentTypeFor lowercases the name's extension and compares it whole, so a new entry needs its
// leading dot and lowercase letters.
constexpr TypeEntry kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

// Looks at the first 512 bytes at most; empty content counts as text. Reading as unsigned char
// matters: bytes from 0x80 up, as in UTF-8, pass, while a signed char would make them negative and
// fail the 0x20 test.
bool LooksLikeText(std::string_view s) {
  for (unsigned char c : s.substr(0, 512))
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1b))
      return false;
  return true;
}

std::string HttpDate(std::time_t t) {
  char buf[64];
  struct tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Reads only the form HttpDate writes. Callers treat nullopt as a condition that does not apply,
// or for If-Range as one that fails. timegm reads the fields as UTC, where mktime would shift them
// by the local zone.
std::optional<std::time_t> ParseHttpDate(const std::string& s) {
  struct tm tm{};
  if (!strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) return std::nullopt;
  return timegm(&tm);
}

// Ranges from ParseRanges have a length of at least 1 and end within the content, so start +
// length - 1 is a valid last byte.
struct ByteRange {
  uint64_t start, length;
};

// The most ranges one request may ask for before it gets the whole file.
constexpr size_t kMaxRanges = 16;

// Parses a Range header against `size`. nullopt: the header is malformed or no range can be
// satisfied (416). An empty list means "serve everything".
std::optional<std::vector<ByteRange>> ParseRanges(std::string_view h, uint64_t size) {
  std::vector<ByteRange> out;
  if (!h.starts_with("bytes=")) return out;  // a unit we do not know: the Range is ignored
  h.remove_prefix(6);
  // A range that lies wholly past the end is dropped, not refused, as long as another one fits.
  // With size 1000, "0-99,5000-" yields just {0, 100}.
  bool any_fit = false;
  while (true) {
    size_t comma = h.find(',');
    std::string_view part = h.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) {
      size_t dash = part.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view a = part.substr(0, dash), b = part.substr(dash + 1);
      auto num = [](std::string_view s, uint64_t& v) {
        // Nineteen digits is the longest run that always fits in 64 bits: 9999999999999999999 is
        // below 2^64, but a twentieth digit could overflow.
        if (s.empty() || s.size() > 19) return false;
        v = 0;
        for (char ch : s) {
          if (ch < '0' || ch > '9') return false;
          v = v * 10 + static_cast<uint64_t>(ch - '0');
        }
        return true;
      };
      uint64_t x = 0, y = 0;
      if (a.empty()) {  // suffix range "-n"
        if (!num(b, y)) return std::nullopt;
        if (y > 0 && size > 0) {
          // A suffix longer than the content means all of it: "-500" gives {500, 500} for size
          // 1000, but {0, 200} for size 200.
          if (y > size) y = size;
          out.push_back({size - y, y});
          any_fit = true;
        }
      } else {
        if (!num(a, x)) return std::nullopt;
        if (b.empty()) {
          y = size ? size - 1 : 0;
        } else {
          if (!num(b, y) || y < x) return std::nullopt;
          // An end past the last byte is clamped: "900-2000" with size 1000 becomes {900, 100}.
          if (y >= size) y = size ? size - 1 : 0;
        }
        if (x < size) {
          out.push_back({x, y - x + 1});
          any_fit = true;
        }
      }
    }
    if (comma == std::string_view::npos) break;
    h.remove_prefix(comma + 1);
  }
  if (!any_fit) return std::nullopt;
  // Many small or overlapping ranges cost more to answer than the file itself (and can
  // multiply a reply): the whole file is sent instead.
  if (out.size() > kMaxRanges) {
    out.clear();
    return out;
  }
  // Sorting a copy leaves the result in the order the client asked for.
  std::vector<ByteRange> sorted = out;
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  // After sorting, comparing neighbours is enough to find an overlap. "0-99,50-149" overlaps as 50
  // < 0 + 100, so the whole content is served; "0-99,100-199" only touches and is kept.
  for (size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].start < sorted[i - 1].start + sorted[i - 1].length) {
      out.clear();
      break;
    }
  return out;
}

// If-Range: the Range counts only while the validator still names this version, by a strong
// ETag or by the exact Last-Modified date (a weak tag never does).
bool IfRangeHolds(const http::Ctx& c, std::optional<std::time_t> mtime) {
  const std::string* if_range = c.req.headers.Find("If-Range");
  if (!if_range) return true;
  std::string_view v = *if_range;
  if (v.starts_with("W/")) return false;
  if (v.starts_with("\"")) {
    std::string tag = c.res.headers.Get("ETag");
    return !tag.empty() && !tag.starts_with("W/") && tag == v;
  }
  auto t = ParseHttpDate(*if_range);
  // The dates must be equal, not merely in order, since an older or newer file is a different
  // version.
  return t && mtime && *mtime > 0 && *t == *mtime;
}

// If-Unmodified-Since: true when the file changed after the given date (412).
bool ModifiedSince(const http::Ctx& c, std::optional<std::time_t> mtime) {
  // If-Match takes precedence over the date, and a missing or non-positive mtime gives nothing to
  // compare.
  if (!mtime || *mtime <= 0 || c.req.headers.Has("If-Match")) return false;
  std::string ius = c.req.headers.Get("If-Unmodified-Since");
  if (ius.empty()) return false;
  auto t = ParseHttpDate(ius);
  return t && *mtime > *t;
}

void PreconditionFailed(http::Ctx& c) {
  c.res.status = 412;
  c.res.body.clear();
  c.res.file.reset();
  c.res.headers.Del("Content-Type");
}

}  // namespace

std::unique_ptr<FileTree> EmbeddedFileTree(const base::EmbeddedTree* tree) {
  return std::make_unique<EmbeddedTreeAdaptor>(tree);
}
std::unique_ptr<FileTree> DiskFileTree(std::string root) {
  return std::make_unique<DiskTree>(std::move(root));
}

bool ValidRelPath(std::string_view path) { return path == "." || vault::IsCleanLocalPath(path); }

// A known extension decides first; only then is the content examined, by signature, then for an
// HTML opening, then as plain text.
std::string ContentTypeFor(std::string_view name, std::string_view content) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // The dot must come after the last slash, so "v1.2/README" has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext = Lower(name.substr(dot));
    for (auto& t : kTypes)
      if (ext == t.ext) return t.type;
  }
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (content.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (content.starts_with("GIF87a") || content.starts_with("GIF89a")) return "image/gif";
  if (content.starts_with("%PDF-")) return "application/pdf";
  if (content.starts_with("PK\x03\x04")) return "application/zip";
  std::string head = Lower(content.substr(0, 64));
  size_t i = head.find_first_not_of(" \t\r\n");
  if (i != std::string::npos &&
      (head.compare(i, 9, "<!doctype") == 0 || head.compare(i, 5, "<html") == 0))
    return "text/html; charset=utf-8";
  if (LooksLikeText(content)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<std::string> ETagTable::Get(const std::string& path) {
  {
    // The lock is not held while the file is read and hashed, so lookups of other paths need not
    // wait. Two threads may hash the same path at once.
    std::lock_guard lk(mu_);
    if (auto it = tags_.find(path); it != tags_.end()) return it->second;
  }
  std::string storage;
  auto bytes = tree_->Read(path, storage);
  if (!bytes) return std::nullopt;
  // The W/ prefix makes the tag weak, so it never satisfies If-Range.
  std::string tag = "W/\"" + base::Sha256Hex(*bytes) + "\"";
  std::lock_guard lk(mu_);
  return tags_.emplace(path, std::move(tag)).first->second;  // the first stored tag wins
}

void ServeContent(http::Ctx& c, std::string_view name, std::string_view content,
                  std::optional<std::time_t> mtime) {
  auto& res = c.res;
  if (ModifiedSince(c, mtime)) {
    PreconditionFailed(c);
    return;
  }
  if (mtime && *mtime > 0) {
    std::string ims = c.req.headers.Get("If-Modified-Since");
    // If-None-Match outranks the date, so its presence switches this test off.
    if (!ims.empty() && !c.req.headers.Has("If-None-Match")) {
      if (auto t = ParseHttpDate(ims); t && *mtime <= *t) {
        res.status = 304;
        res.body.clear();
        res.headers.Set("Last-Modified", HttpDate(*mtime));
        return;
      }
    }
    res.headers.Set("Last-Modified", HttpDate(*mtime));
  }
  std::string ctype = res.headers.Get("Content-Type");
  // A Content-Type set beforehand wins over the guess.
  if (ctype.empty()) ctype = ContentTypeFor(name, content);
  res.headers.Set("Accept-Ranges", "bytes");
  const uint64_t size = content.size();
  std::string range = c.req.headers.Get("Range");
  // A failed If-Range is not an error: dropping the Range sends the full current content.
  if (!IfRangeHolds(c, mtime)) range.clear();
  if (range.empty() || (c.req.method != "GET" && c.req.method != "HEAD")) {
    res.status = 200;
    res.headers.Set("Content-Type", ctype);
    res.body.assign(content);
    return;
  }
  auto ranges = ParseRanges(range, size);
  if (!ranges) {
    res.status = 416;
    res.headers.Del("Content-Type");
    res.headers.Set("Content-Range", fmt::format("bytes */{}", size));
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.body = "invalid range: failed to overlap\n";
    return;
  }
  if (ranges->empty()) {
    res.status = 200;
    res.headers.Set("Content-Type", ctype);
    res.body.assign(content);
    return;
  }
  res.status = 206;
  if (ranges->size() == 1) {
    auto r = ranges->front();
    res.headers.Set("Content-Type", ctype);
    res.headers.Set("Content-Range",
                    fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
    res.body.assign(content.substr(r.start, r.length));
    return;
  }
  std::string boundary = base::RandomHex(15);
  std::string body;
  // Each part repeats the content type, because the outer header has to announce the multipart
  // boundary instead.
  for (auto& r : *ranges) {
    body += fmt::format("\r\n--{}\r\nContent-Range: bytes {}-{}/{}\r\nContent-Type: {}\r\n\r\n",
                        boundary, r.start, r.start + r.length - 1, size, ctype);
    body += content.substr(r.start, r.length);
  }
  body += fmt::format("\r\n--{}--\r\n", boundary);
  res.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  res.body = std::move(body);
}

// Takes ownership of the descriptor. Unlike ServeContent it answers several ranges with the whole
// file, since one span holds a single offset and length.
void ServeFile(http::Ctx& c, std::string_view name, platform::UniqueFd fd, uint64_t size,
               std::time_t mtime) {
  auto span = std::make_shared<http::FileSpan>();
  span->fd = std::move(fd);
  span->length = size;
  auto& res = c.res;
  if (ModifiedSince(c, mtime)) {
    PreconditionFailed(c);
    return;
  }
  std::string ims = c.req.headers.Get("If-Modified-Since");
  res.headers.Set("Last-Modified", HttpDate(mtime));
  if (!ims.empty() && !c.req.headers.Has("If-None-Match")) {
    if (auto t = ParseHttpDate(ims); t && mtime <= *t) {
      res.status = 304;
      res.body.clear();
      return;
    }
  }
  if (res.headers.Get("Content-Type").empty()) {
    char head[512];
    // pread leaves the descriptor's file position where it was. A failed read counts as empty
    // content, so the type then rests on the name or falls back to plain text.
    ssize_t n = ::pread(span->fd.get(), head, sizeof head, 0);
    res.headers.Set(
        "Content-Type",
        ContentTypeFor(name, std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0)));
  }
  res.headers.Set("Accept-Ranges", "bytes");
  res.status = 200;
  std::string range = c.req.headers.Get("Range");
  if (!IfRangeHolds(c, mtime)) range.clear();
  if (!range.empty()) {
    auto ranges = ParseRanges(range, size);
    if (!ranges) {
      res.status = 416;
      res.headers.Set("Content-Range", fmt::format("bytes */{}", size));
      res.headers.Set("Content-Type", "text/plain; charset=utf-8");
      res.body = "invalid range: failed to overlap\n";
      return;
    }
    if (ranges->size() == 1) {
      auto r = ranges->front();
      res.status = 206;
      res.headers.Set("Content-Range",
                      fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
      // Only the span is narrowed; no file bytes are copied into the body.
      span->offset = r.start;
      span->length = r.length;
    }
  }
  res.body.clear();
  res.file = std::move(span);
}

// The handler keeps the bare tree pointer, so the tree must outlive it.
http::HandlerFunc StaticHandler(const FileTree* tree, bool immutable) {
  return [tree, immutable](http::Ctx& c) {
    std::string rel = c.req.Param("filepath");
    if (!rel.empty() && rel.front() == '/') rel = rel.substr(1);
    // An empty path means the root; on a disk tree that is a folder, so it ends in the 404 below.
    if (rel.empty()) rel.push_back('.');
    std::string storage;
    std::optional<std::string_view> bytes;
    if (ValidRelPath(rel)) bytes = tree->Read(rel, storage);
    if (!bytes) {
      // Folders get no listing.
      c.Text(404, "404 page not found");
      return;
    }
    // With no mtime there is no Last-Modified, and an If-Range date cannot hold.
    ServeContent(c, rel, *bytes, std::nullopt);
    // Only a full 200 reply gets the key; a 206 carries just part of the file.
    if (immutable && c.res.status == 200) c.res.cache_key = rel;
  };
}

}  // namespace tolv::router
