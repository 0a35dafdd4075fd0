// Link finding and rewriting in Markdown and canvas JSON bodies, and the attachment references
// read from a real vault folder.
#include "history/link_rewrite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "history/asset_refs.h"
#include "tests/support/temp_dir.h"

namespace tolv::history {
namespace {

// The keys are decoded, cleaned vault paths, so one entry answers several spellings of a link:
// "/attachments/...", "../attachments/..." and "%2E" for '.' all arrive at the same key.
const LinkMap kLinks = {{"personal/attachments/2024/a.png", "NEW"},
                        {"personal/attachments/my file.png", "SPACED"}};

TEST(LinkRewrite, MarkdownTargets) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The untouched cases stop at different points: "/images/..." is an absolute path outside
  // attachments, "a%zz.png" has a bad escape and is no URL, and b.png resolves to a vault path but
  // is no key of kLinks. The two inline links with a line break are not recognised at all, as
  // neither their text nor their tail may cross a line.
  const Case cases[] = {
      // The three ways a body names an attachment.
      {"![a](../attachments/2024/a.png)", "![a](NEW)"},
      {"![a](/attachments/2024/a.png)", "![a](NEW)"},
      {"[a](personal/attachments/2024/a.png)", "[a](NEW)"},
      {"![a](../attachments/2024/a%2Epng)", "![a](NEW)"},
      {"![a](../attachments/my%20file.png)", "![a](SPACED)"},
      // Brackets, titles and fragments stay; a query goes.
      {"![a](<../attachments/2024/a.png>)", "![a](<NEW>)"},
      {"![a](../attachments/2024/a.png \"t (x\")", "![a](NEW \"t (x\")"},
      {"![a](../attachments/2024/a.png#part)", "![a](NEW#part)"},
      {"![a](../attachments/2024/a.png?w=10)", "![a](NEW)"},
      {"![a](../attachments/2024/a.png?w=1#p)", "![a](NEW#p)"},
      // Not the bundle's attachment, or no vault path at all: untouched.
      {"![a](https://example.org/attachments/2024/a.png)",
       "![a](https://example.org/attachments/2024/a.png)"},
      {"![a](//example.org/attachments/2024/a.png)", "![a](//example.org/attachments/2024/a.png)"},
      {"![a](data:image/png;base64,AAAA)", "![a](data:image/png;base64,AAAA)"},
      {"[a](#heading)", "[a](#heading)"},
      {"![a](../attachments/2024/b.png)", "![a](../attachments/2024/b.png)"},
      {"![a](/images/2024/a.png)", "![a](/images/2024/a.png)"},
      {"![a](../attachments/2024/a%zz.png)", "![a](../attachments/2024/a%zz.png)"},
      // Several links on a line; text that only looks like a link.
      {"x ![a](/attachments/2024/a.png) y [b](../attachments/2024/a.png) z",
       "x ![a](NEW) y [b](NEW) z"},
      {"[a\nb](../attachments/2024/a.png)", "[a\nb](../attachments/2024/a.png)"},
      {"![a](../attachments/2024/a.png\n)", "![a](../attachments/2024/a.png\n)"},
      // Reference definitions, at a line start only.
      {"[r]: ../attachments/2024/a.png\n", "[r]: NEW\n"},
      {"text\n  [r]:  <../attachments/2024/a.png> \"t\"", "text\n  [r]:  <NEW> \"t\""},
      {"see [r]: ../attachments/2024/a.png", "see [r]: ../attachments/2024/a.png"},
  };
  for (const auto& c : cases) {
    // The base path puts the body in personal/post, so "../attachments/2024/a.png" climbs to
    // personal and comes out as personal/attachments/2024/a.png.
    auto got = RewriteBodyLinks(c.body, "personal/post/a.md", "personal/post/a.md", kLinks);
    ASSERT_TRUE(got) << c.body;
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

// Three steps up from personal/post/old/deep reach personal, which gives the key. From
// personal/post, the folder of the name, they would climb past the vault root and match nothing.
// The name serves only to choose Markdown, here by an upper-case ".MD".
TEST(LinkRewrite, RelativeLinksResolveAgainstTheCapturedLocation) {
  // The item has moved since: its body was written at personal/post/old/deep/a.md.
  auto got = RewriteBodyLinks("![a](../../../attachments/2024/a.png)", "personal/post/new.MD",
                              "personal/post/old/deep/a.md", kLinks);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "![a](NEW)");
}

// Parsing the body and writing it out again could respell 1.50 and -2e3, so numbers must come back
// as written. "note" holds the same path as "dataURL" but is no link key and stays; the 3 under
// "images" shows that elements other than strings are copied.
TEST(LinkRewrite, JsonBodiesRewriteLinkKeysAndKeepNumbers) {
  const std::string body = R"({
    "elements": [{"type": "image", "x": 1.50, "y": -2e3, "big": 12345678901234567890,
                  "dataURL": "/attachments/2024/a.png"}],
    "files": {"f1": {"dataURL": "/attachments/2024/a.png", "note": "/attachments/2024/a.png"}},
    "root": {"data": {"image": "/attachments/2024/a.png", "src": "https://x/y.png"}},
    "images": ["/attachments/2024/a.png", 3, "/attachments/2024/b.png"],
    "text": "caf\u00e9"
  })";
  auto got = RewriteBodyLinks(body, "personal/whiteboard/w.excalidraw.json",
                              "personal/whiteboard/w.excalidraw.json", kLinks);
  ASSERT_TRUE(got);
  EXPECT_EQ(
      *got,
      R"({"elements":[{"type":"image","x":1.50,"y":-2e3,"big":12345678901234567890,)"
      R"("dataURL":"NEW"}],"files":{"f1":{"dataURL":"NEW","note":"/attachments/2024/a.png"}},)"
      R"("root":{"data":{"image":"NEW","src":"https://x/y.png"}},)"
      R"("images":["NEW",3,"/attachments/2024/b.png"],"text":"caf\u00e9"})");

  // A body cut off inside an object has to fail before the walk starts, since the walk relies on
  // valid JSON.
  auto bad = RewriteBodyLinks("{\"a\":", "personal/sheet/s.sheet.json", "x", kLinks);
  EXPECT_FALSE(bad);
}

TEST(LinkRewrite, QueryEscape) {
  // A '+' in the output stands for a space, so a real '+' must come out as %2B. "é" is two UTF-8
  // bytes and gives two escapes.
  EXPECT_EQ(QueryEscape("personal/attachments/a b+c&d=é.png"),
            "personal%2Fattachments%2Fa+b%2Bc%26d%3D%C3%A9.png");
}

TEST(AssetReferences, ExistingRegularAttachmentsOnly) {
  testing::TempDir vault;
  testing::WriteFile(vault.Join("personal/attachments/2024/a.png"), "png");
  testing::WriteFile(vault.Join("personal/attachments/b.pdf"), "pdf");
  testing::WriteFile(vault.Join("personal/post/other.md"), "doc");
  testing::WriteFile(vault.Join("outside.png"), "x");
  std::filesystem::create_directories(vault.Join("personal/attachments/dir"));
  // The link lies among the attachments while the file it points to lies outside them. Something
  // does exist behind the name, yet it must not be listed.
  ASSERT_EQ(::symlink(vault.Join("outside.png").c_str(),
                      vault.Join("personal/attachments/link.png").c_str()),
            0);
  // a.png is named twice in two spellings and expected once. other.md exists but is no attachment,
  // gone.png does not exist, and dir is a folder, with or without the closing slash.
  const std::string body =
      "![a](../attachments/2024/a.png) ![again](/attachments/2024/a.png)\n"
      "[pdf](<../attachments/b.pdf>) [doc](other.md) [gone](../attachments/gone.png)\n"
      "![l](../attachments/link.png) [d](../attachments/dir) [d2](../attachments/dir/)\n"
      "[web](https://example.org/x.png) [sys](/attachments/../../system/x.png)\n";
  auto refs = ExistingAssetReferences(vault.path(), "personal/post/a.md", body);
  ASSERT_TRUE(refs) << refs.error().message();
  EXPECT_EQ(*refs, (std::vector<std::string>{"personal/attachments/2024/a.png",
                                             "personal/attachments/b.pdf"}));

  // Here the reference stands in a JSON body, under the key "image" inside two nested objects.
  auto canvas =
      ExistingAssetReferences(vault.path(), "personal/mindmap/m.smm.json",
                              R"({"root":{"data":{"image":"/attachments/b.pdf"},"children":[]}})");
  ASSERT_TRUE(canvas);
  EXPECT_EQ(*canvas, (std::vector<std::string>{"personal/attachments/b.pdf"}));
  // An item kind without links, and a JSON item that is not an object.
  EXPECT_TRUE(ExistingAssetReferences(vault.path(), "personal/x.txt", body)->empty());
  EXPECT_TRUE(ExistingAssetReferences(vault.path(), "personal/sheet/s.sheet.json", "[1]")->empty());
}

}  // namespace
}  // namespace tolv::history
