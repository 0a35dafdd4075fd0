/*
 * Builds form bodies by hand and feeds them to ParseMultipart. One test parses the same two-part
 * form twice, first with the default budget and then with a tiny one, to see the file part move
 * from memory to a temporary file and vanish with the form. The other gives bodies that must be
 * refused.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tolv::http {
namespace {

// boundary_param goes into the header as it is, so a caller can pass it quoted. The size is set by
// hand because ParseMultipart compares it with the view.
std::unique_ptr<http::Request> FormRequest(std::string boundary_param, std::string body) {
  auto req = std::make_unique<http::Request>();
  req->headers.Set("Content-Type", "multipart/form-data; boundary=" + boundary_param);
  req->body.data = std::move(body);
  req->body.size = req->body.data.size();
  return req;
}

// One plain value, then one file whose filename carries an escaped quote, which Param must turn
// into r"x.md.
std::string Form(const std::string& b, const std::string& file_bytes) {
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"dst_dir\"\r\n\r\nnotes/a b\r\n" +
         "--" + b +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r\\\"x.md\"\r\n" +
         "Content-Type: text/markdown\r\n\r\n" + file_bytes + "\r\n--" + b + "--\r\n";
}

TEST(MultipartTest, KeepsSmallPartsInMemoryAndSpillsLargeFiles) {
  std::string b = "XyZ123";
  // The second line begins like the separator but lacks the final 3, so it must stay in the data,
  // as must the trailing CRLF.
  std::string file = "# title\r\n--XyZ12 not a boundary\r\n";
  {
    auto req = FormRequest(b, Form(b, file));
    auto form = ParseMultipart(*req);
    ASSERT_TRUE(form) << form.error().message();
    EXPECT_EQ(form->Value("dst_dir"), "notes/a b");
    const MultipartPart* f = form->File("file");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->filename, "r\"x.md");
    EXPECT_EQ(f->content_type, "text/markdown");
    EXPECT_TRUE(f->in_memory());
    EXPECT_EQ(f->data, file);
  }
  std::string temp;
  {
    auto req = FormRequest("\"" + b + "\"", Form(b, file));
    // The file has 33 bytes, over the budget of 8, so it spills. The 9-byte dst_dir value is also
    // over 8 but counts against the separate value budget.
    auto form = ParseMultipart(*req, /*max_memory=*/8);
    ASSERT_TRUE(form);
    const MultipartPart* f = form->File("file");
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(f->in_memory());
    // Copied out because the form, and the part with it, ends with this block.
    temp = f->temp_path;
    struct stat st{};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(f->ReadAll().value(), file);
    EXPECT_EQ(form->Value("dst_dir"), "notes/a b");  // plain values stay in memory
  }
  struct stat st{};
  EXPECT_NE(::stat(temp.c_str(), &st), 0);  // removed with the form
}

TEST(MultipartTest, RefusesMalformedBodies) {
  std::string b = "bnd";
  struct Case {
    const char* ctype;
    std::string body;
  } cases[] = {
      {"application/json", Form(b, "x")},
      {"multipart/form-data", Form(b, "x")},
      {"multipart/form-data; boundary=bnd", "no delimiter at all"},
      {"multipart/form-data; boundary=bnd",
       "--bnd\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated"},
      {"multipart/form-data; boundary=bnd", "--bnd\r\nbroken header line\r\n\r\nx\r\n--bnd--"},
  };
  // In order, the rows fail on the content type, the absent boundary, the first delimiter search,
  // the missing end delimiter, and a header line without a colon.
  for (auto& k : cases) {
    http::Request req;
    req.headers.Set("Content-Type", k.ctype);
    req.body.data = k.body;
    req.body.size = k.body.size();
    EXPECT_FALSE(ParseMultipart(req)) << k.ctype << " " << k.body;
  }
}

}  // namespace
}  // namespace tolv::http
