// multipart/form-data bodies. Input: the Content-Type value, a newline, then the body. The
// first byte of the body part also picks the in-memory budget, so that file parts both stay
// in memory and go to temporary files.
#include <dirent.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "http/multipart.h"

namespace {

// A private TMPDIR: the parser's temporary files must all be gone once a form is.
std::string& TempDir() {
  static std::string dir = [] {
    std::string templ = "/tmp/tolv-fuzz-multipart-XXXXXX";
    TOLV_FUZZ_CHECK(::mkdtemp(templ.data()) != nullptr);
    ::setenv("TMPDIR", templ.c_str(), 1);
    return templ;
  }();
  return dir;
}

size_t EntriesIn(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  TOLV_FUZZ_CHECK(d != nullptr);
  size_t n = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  ::closedir(d);
  return n;
}

void CheckForm(const tolv::http::MultipartForm& form, std::string_view body,
               std::string_view boundary, uint64_t max_memory) {
  const std::string sep = "\r\n--" + std::string(boundary);
  uint64_t file_memory = 0;
  size_t at = 0;
  for (const auto& part : form.parts) {
    TOLV_FUZZ_CHECK(!part.name.empty() || !part.filename.empty());
    auto bytes = part.ReadAll();
    TOLV_FUZZ_CHECK(bytes.has_value());
    TOLV_FUZZ_CHECK(bytes->size() == part.size);
    if (part.in_memory()) {
      if (!part.filename.empty()) file_memory += part.size;
    } else {
      TOLV_FUZZ_CHECK(!part.filename.empty());  // plain values are never spooled
      TOLV_FUZZ_CHECK(::access(part.temp_path.c_str(), F_OK) == 0);
    }
    // A part's bytes end at the first separator, and the parts follow each other in the body.
    TOLV_FUZZ_CHECK(bytes->find(sep) == std::string::npos);
    size_t found = body.find(*bytes, at);
    TOLV_FUZZ_CHECK(found != std::string_view::npos);
    at = found + bytes->size();
    if (part.filename.empty()) {
      TOLV_FUZZ_CHECK(form.Value(part.name).size() <= body.size());
    } else {
      const auto* file = form.File(part.name);
      TOLV_FUZZ_CHECK(file != nullptr && !file->filename.empty());
    }
  }
  TOLV_FUZZ_CHECK(file_memory <= max_memory);
}

// The boundary parameter as the parser would find it, when it is plainly written.
std::string_view PlainBoundary(std::string_view ctype) {
  size_t at = ctype.find("boundary=");
  if (at == std::string_view::npos) return {};
  std::string_view b = ctype.substr(at + 9);
  return b.substr(0, b.find_first_of("; \t\""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = TempDir();
  auto [ctype, body] = tolv::fuzz::CutLine(tolv::fuzz::AsView(data, size));
  const uint64_t max_memory = body.empty() ? 0 : static_cast<uint8_t>(body.front()) % 64;
  {
    tolv::http::Request req;
    req.headers.Set("Content-Type", std::string(ctype));
    req.body.data = std::string(body);
    req.body.size = body.size();
    auto form = tolv::http::ParseMultipart(req, max_memory);
    if (form) {
      std::string_view boundary = PlainBoundary(ctype);
      // Only a boundary written without quotes or escapes is known here for the checks.
      if (!boundary.empty() && ctype.find('"') == std::string_view::npos &&
          ctype.find("boundary=", ctype.find("boundary=") + 1) == std::string_view::npos)
        CheckForm(*form, body, boundary, max_memory);
    } else {
      TOLV_FUZZ_CHECK(!form.error().message().empty());
    }
  }
  // Success or failure, the form's temporary files are removed with it.
  TOLV_FUZZ_CHECK(EntriesIn(dir) == 0);
  return 0;
}
