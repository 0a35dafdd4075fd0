// The front end as the built program carries it: every script and style sheet the main page
// names is in the embedded tree, and the vendor tree bundled from npm at build time is there
// with the cache and compression rules of vendor files, down to the files the Markdown editor
// loads only when a document opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

class FrontAssetsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"work", "home"}) std::filesystem::create_directories(dir_.Join(sub));
    server_ = std::make_unique<ProgramUnderTest>(
        TolvBinary(), std::vector<std::string>{"server", "--port", "0"},
        std::map<std::string, std::string>{{"TOLV_CONFIG_HOME", dir_.Join("cfg")},
                                           {"HOME", dir_.Join("home")},
                                           {"LANG", "C.UTF-8"},
                                           {"TOLV_VAULT", ""}},
        dir_.Join("work"));
    port_ = server_->WaitForServingPort();
    ASSERT_GT(port_, 0) << server_->Stderr();
  }

  // Every value of `attr`="/static/..." in `html`.
  static std::vector<std::string> StaticRefs(const std::string& html, const std::string& attr) {
    std::vector<std::string> refs;
    std::string needle = attr + "=\"/static/";
    for (size_t at = html.find(needle); at != std::string::npos; at = html.find(needle, at + 1)) {
      size_t start = at + attr.size() + 2;
      refs.push_back(html.substr(start, html.find('"', start) - start));
    }
    return refs;
  }

  TempDir dir_;
  std::unique_ptr<ProgramUnderTest> server_;
  int port_ = 0;
};

TEST_F(FrontAssetsProgram, EveryScriptAndStyleSheetOfTheMainPageIsServed) {
  HttpReply page = HttpDo(port_, "GET", "/");
  ASSERT_EQ(page.status, 200);
  std::vector<std::string> refs = StaticRefs(page.body, "src");
  for (auto& r : StaticRefs(page.body, "href")) refs.push_back(r);
  EXPECT_GE(refs.size(), 15u) << page.body.substr(0, 400);
  EXPECT_NE(std::find(refs.begin(), refs.end(), "/static/vendor/i18next.js"), refs.end());
  for (const auto& ref : refs) {
    HttpReply r = HttpDo(port_, "GET", ref);
    EXPECT_EQ(r.status, 200) << ref;
    EXPECT_FALSE(r.body.empty()) << ref;
  }
}

TEST_F(FrontAssetsProgram, VendorFilesLoadedOnDemandAreServedCompressedAndCached) {
  // Scripts and style sheets are compressed; the faces below are not.
  const char* paths[] = {
      "/static/vendor/vditor/dist/index.min.js",
      "/static/vendor/vditor/dist/index.css",
      "/static/vendor/vditor/dist/js/lute/lute.min.js",
      "/static/vendor/vditor/dist/js/i18n/zh_CN.js",
      "/static/vendor/vditor/dist/js/i18n/en_US.js",
      "/static/vendor/vditor/dist/js/icons/ant.js",
      "/static/vendor/vditor/dist/js/katex/katex.min.js",
      "/static/vendor/vditor/dist/js/katex/mhchem.min.js",
      "/static/vendor/vditor/dist/js/mermaid/mermaid.min.js",
      "/static/vendor/vditor/dist/js/highlight.js/highlight.min.js",
      "/static/vendor/vditor/dist/js/highlight.js/styles/github.min.css",
      "/static/vendor/vditor/dist/css/content-theme/light.css",
      "/static/vendor/codemirror.js",
      "/static/vendor/fonts/wenkai.css",
      "/static/vendor/fonts/kuaile.css",
  };
  for (const char* path : paths) {
    HttpReply r = HttpDo(port_, "GET", path, {"Accept-Encoding: gzip"});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.Header("Cache-Control"), "public, max-age=86400") << path;
    EXPECT_EQ(r.Header("Content-Encoding"), "gzip") << path;
  }
  // The faces a font sheet names are there too, and sent uncompressed.
  HttpReply css = HttpDo(port_, "GET", "/static/vendor/fonts/wenkai.css");
  size_t at = css.body.find("url('./");
  ASSERT_NE(at, std::string::npos) << css.body.substr(0, 300);
  std::string face = css.body.substr(at + 7, css.body.find('\'', at + 7) - at - 7);
  EXPECT_TRUE(face.ends_with(".woff2")) << face;
  HttpReply font = HttpDo(port_, "GET", "/static/vendor/fonts/" + face, {"Accept-Encoding: gzip"});
  EXPECT_EQ(font.status, 200) << face;
  EXPECT_FALSE(font.Has("Content-Encoding")) << face;
  // Only what pages load is served: the editor's other renderers are left out.
  EXPECT_EQ(HttpDo(port_, "GET", "/static/vendor/vditor/dist/js/mathjax/tex-svg-full.js").status,
            404);
}

}  // namespace
}  // namespace tolv::testing
