/*
 * Splits a multipart/form-data body into parts in one forward pass over the body view.
 * ParseMultipart takes the boundary from the Content-Type, then walks from delimiter to delimiter,
 * using Param to read the name and filename of the part between them. Parts without a filename
 * stay in memory under one budget; file parts use a second budget and go to WriteTemp when they no
 * longer fit. The form owns the temporary files, so an error return halfway also removes those
 * already stored in it.
 */
#include "http/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace tolv::http {
namespace {

// The parameter `want` of a header value such as `form-data; name="a"; filename="b"`.
std::string Param(std::string_view value, std::string_view want) {
  size_t semi = value.find(';');
  while (semi != std::string_view::npos) {
    value.remove_prefix(semi + 1);
    std::string_view rest = Trim(value);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return "";
    std::string key = Lower(Trim(rest.substr(0, eq)));
    rest = Trim(rest.substr(eq + 1));
    std::string v;
    size_t consumed;
    // A quoted value may hold ';' and backslash escapes, so it is scanned by character. For `"a";
    // filename="b"` the scan stops at i = 2, consumed is 3, and the next search starts at the
    // second ';'.
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        v += rest[i];
      }
      consumed = i + 1;
    } else {
      size_t end = rest.find(';');
      v = std::string(Trim(rest.substr(0, end)));
      consumed = end == std::string_view::npos ? rest.size() : end;
    }
    if (key == want) return v;
    // Without a closing quote, consumed is one past the end of rest; the min keeps substr in
    // range.
    value = rest.substr(std::min(consumed, rest.size()));
    semi = value.find(';');
  }
  return "";
}

Status WriteTemp(std::string_view bytes, std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolv-upload-XXXXXX";
  platform::UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC));  // mode 0600
  if (!fd) return Fail(SysError("create", templ, errno));
  int err = 0;
  if (auto w = platform::WriteAll(fd.get(), bytes); !w) err = w.error();
  // Close can report a write error too, so its result counts, but an earlier write error takes
  // precedence.
  if (int close_err = fd.Close(); err == 0) err = close_err;
  if (err != 0) {
    ::unlink(templ.c_str());
    return Fail(SysError("write", templ, err));
  }
  // Set only on success: after a failure the file is gone and the caller's path is unchanged.
  path = templ;
  return Ok();
}

}  // namespace

Result<std::string> MultipartPart::ReadAll() const {
  if (in_memory()) return data;
  platform::UniqueFd fd(::open(temp_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", temp_path, errno));
  auto out = platform::ReadAll(fd.get());
  if (!out) return Fail(SysError("read", temp_path, out.error()));
  return std::move(*out);
}

// Parts moved out to another form leave this vector empty, so returning a form by value doesn't
// delete its files.
MultipartForm::~MultipartForm() {
  for (auto& p : parts)
    if (!p.temp_path.empty()) ::unlink(p.temp_path.c_str());
}

const MultipartPart* MultipartForm::File(std::string_view name) const {
  for (auto& p : parts)
    if (p.name == name && !p.filename.empty()) return &p;
  return nullptr;
}

std::string MultipartForm::Value(std::string_view name) const {
  for (auto& p : parts)
    if (p.name == name && p.filename.empty()) return p.data;
  return "";
}

Result<MultipartForm> ParseMultipart(const http::Request& req, uint64_t max_memory) {
  std::string ctype = req.headers.Get("Content-Type");
  if (!Lower(ctype).starts_with("multipart/form-data"))
    return Fail(Error("request Content-Type isn't multipart/form-data"));
  std::string boundary = Param(ctype, "boundary");
  if (boundary.empty() || boundary.size() > 200)
    return Fail(Error("no multipart boundary param in Content-Type"));
  std::string_view body = req.body.View();
  // An empty view for a body of non-zero size means the bytes couldn't be had, which differs from
  // an empty body.
  if (req.body.size > 0 && body.empty()) return Fail(Error("multipart: cannot read the body"));
  const std::string delim = "--" + boundary;
  const std::string sep = "\r\n" + delim;

  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return Fail(Error("multipart: NextPart: EOF"));
  pos += delim.size();
  MultipartForm form;
  uint64_t memory_left = max_memory;
  // Plain values never spill to disk, so this caps their sum: 18 MiB with the default of 8 MiB.
  uint64_t value_budget = max_memory + (10ull << 20);
  while (true) {
    if (body.substr(pos, 2) == "--") return form;  // closing delimiter
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return Fail(Error("multipart: malformed delimiter line"));
    pos = eol + 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    // A part may have no headers, with its blank line right at pos. This is tested first because
    // head_end would then point at some later blank line, inside the data or another part.
    size_t empty_head = body.substr(pos, 2) == "\r\n" ? pos : std::string_view::npos;
    MultipartPart part;
    if (empty_head != std::string_view::npos) {
      pos += 2;
    } else {
      if (head_end == std::string_view::npos)
        return Fail(Error("multipart: malformed part header"));
      std::string_view head = body.substr(pos, head_end - pos);
      while (!head.empty()) {
        size_t le = head.find("\r\n");
        std::string_view line = head.substr(0, le);
        head = le == std::string_view::npos ? std::string_view() : head.substr(le + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return Fail(Error("multipart: malformed part header"));
        part.headers.Add(std::string(Trim(line.substr(0, colon))),
                         std::string(Trim(line.substr(colon + 1))));
      }
      pos = head_end + 4;
    }
    // The CRLF before a delimiter belongs to the delimiter: in "abc\r\n--bnd" the part's bytes are
    // "abc".
    size_t end = body.find(sep, pos);
    if (end == std::string_view::npos) return Fail(Error("multipart: unexpected end of body"));
    std::string_view bytes = body.substr(pos, end - pos);
    std::string disp = part.headers.Get("Content-Disposition");
    part.name = Param(disp, "name");
    part.filename = Param(disp, "filename");
    part.content_type = part.headers.Get("Content-Type");
    part.size = bytes.size();
    if (part.filename.empty()) {
      if (bytes.size() > value_budget) return Fail(Error("multipart: message too large"));
      value_budget -= bytes.size();
      part.data.assign(bytes);
    } else if (bytes.size() <= memory_left) {
      // Files are placed in order of arrival. With a budget of 8, files of 5, 4 and 3 bytes go to
      // memory, disk and memory.
      memory_left -= bytes.size();
      part.data.assign(bytes);
    } else {
      TOLV_CHECK(WriteTemp(bytes, part.temp_path));
    }
    if (!part.name.empty() || !part.filename.empty()) form.parts.push_back(std::move(part));
    pos = end + sep.size();
  }
}

}  // namespace tolv::http
