// multipart/form-data bodies: parts held in memory up to a budget (8 MiB by default), larger
// file parts written to private temporary files that live as long as the form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/http.h"

namespace tolv::http {

constexpr uint64_t kMultipartMemory = 8ull << 20;

struct MultipartPart {
  std::string name;          // form field name
  std::string filename;      // "" for a plain value
  std::string content_type;  // the part's Content-Type ("" when absent)
  http::Headers headers;
  std::string data;       // the bytes, when held in memory
  std::string temp_path;  // the file holding the bytes otherwise
  uint64_t size = 0;
  bool in_memory() const { return temp_path.empty(); }
  // The bytes (read from the temporary file when needed).
  Result<std::string> ReadAll() const;
};

class MultipartForm {
 public:
  MultipartForm() = default;
  MultipartForm(MultipartForm&&) noexcept = default;
  MultipartForm& operator=(MultipartForm&&) noexcept = default;
  ~MultipartForm();  // removes the temporary files
  std::vector<MultipartPart> parts;
  // The first file part named `name`, or null.
  const MultipartPart* File(std::string_view name) const;
  // The first plain value named `name`, or "".
  std::string Value(std::string_view name) const;
};

// Parses the request body as multipart/form-data. Fails for another content type, a missing
// boundary, a malformed body, or plain values beyond the budget plus 10 MiB.
Result<MultipartForm> ParseMultipart(const http::Request& req,
                                     uint64_t max_memory = kMultipartMemory);

}  // namespace tolv::http
