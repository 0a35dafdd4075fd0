// Image captions over a real vault and database with the fake AI service as the vision model.
#include "service/image_captions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_util.h"
#include "base/text_format.h"
#include "llm/test_fixture.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/doc_meta_run.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using base::Json;
using testing::FakeReply;

// Wraps the content as choices[0].message.content, the part of a chat completion that holds the
// reply.
Json ChatReply(const std::string& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}};
}

// Blanks end a plain target but not a bracketed one, so "my pic.png" keeps its space between "<"
// and ">". The title is dropped in both forms.
TEST(ImageURLFromRef, BracketsBlanksAndTitles) {
  struct Case {
    const char* target;
    const char* want;
  } cases[] = {
      {"/attachments/a.png", "/attachments/a.png"},
      {"  /attachments/a.png \"A title\" ", "/attachments/a.png"},
      {"</attachments/my pic.png> \"title\"", "/attachments/my pic.png"},
      {"/attachments/a.png\t'x'", "/attachments/a.png"},
      {"<unclosed.png", "<unclosed.png"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ImageURLFromRef(c.target), c.want) << c.target;
}

// Runs each test with its own vault folder and database, and with chat and vision slots that share
// one fake server under different model names, which is how VisionRequests tells them apart. The
// schedule_in entry is replaced by a recorder, so a test sees what was scheduled and no metadata
// run starts behind it.
class CaptionTest : public llm::LlmTest {
 protected:
  void SetUp() override {
    LlmTest::SetUp();
    SaveVision(std::nullopt);
    // The vault comes before the database, whose folder is taken from the vault's paths.
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    meta_.Set(&DocMetaHooks::schedule_in,
              [this](const VaultScope&, int64_t id, const std::string&, const std::string& text,
                     std::chrono::milliseconds delay) {
                // The seam's entries may be called from any thread, so the recorder takes a lock.
                std::lock_guard lock(mu_);
                scheduled_.push_back({id, text});
                delays_.push_back(delay);
              });
    // Serves the requests that have no scripted reply, such as the first description in the
    // pinning test.
    fake_.SetReplyText("a caption");
  }
  void TearDown() override {
    // The recorder captures `this` and writes to members that are destroyed before `meta_`, so it
    // is taken out here while they still exist.
    meta_.Restore();
    models::CloseDB();
    vault::ClearVault();
    LlmTest::TearDown();
  }
  // Passing nullopt leaves the switch unset, which must behave as on. Vision gets its own slot
  // settings, so its requests carry "vision-model".
  void SaveVision(std::optional<bool> image_ocr) {
    aiconfig::AIConfig cfg = llm::ChatConfig(fake_.Base(), "chat-model");
    cfg.slots->vision = {.mode = "own",
                         .provider = "",
                         .base = fake_.Base(),
                         .key_id = "k1",
                         .model = "vision-model",
                         .extra_models = {}};
    cfg.image_ocr = image_ocr;
    Save(cfg);
  }
  void Put(const std::string& rel, std::string_view bytes) {
    std::string path = dir_.Join(rel);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing::WriteFile(path, bytes);
  }
  // Indexes the file under its vault-relative path and returns the row's id. A failure is recorded
  // and gives 0, so the test goes on.
  int64_t AddDoc(const std::string& rel, const std::string& text) {
    Put(rel, text);
    auto id = EnsureDocIndexed(VaultScope::Current(), *vault::RelPath::Parse(rel));
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : 0;
  }
  // The vision requests the fake received.
  size_t VisionRequests() {
    size_t n = 0;
    // The empty default lets a request without a model count as not being a vision request.
    for (const auto& r : fake_.Requests())
      if (r.JsonBody().value("model", "") == "vision-model") ++n;
    return n;
  }
  VaultScope Scope() { return VaultScope::Current(); }

  testing::TempDir dir_;
  base::SeamOverride<DocMetaHooks> meta_{DocMetaSeam()};
  std::mutex mu_;
  // Grows together with `delays_`: the entries at one index belong to the same call.
  std::vector<std::pair<int64_t, std::string>> scheduled_;
  std::vector<std::chrono::milliseconds> delays_;
};

TEST_F(CaptionTest, ImageReadsRefuseWhatIsNotALocalImage) {
  Put("personal/attachments/2024/a.png", "PNGDATA");
  Put("personal/attachments/empty.png", "");
  // Sits beside the attachments folder, as the target of both the ".." addresses and the link
  // below.
  Put("personal/secret.png", "outside");
  // One byte above the limit, the smallest size that must be refused.
  Put("personal/attachments/big.gif", std::string(kMaxCaptionImageBytes + 1, 'x'));
  std::filesystem::create_directories(dir_.Join("personal/attachments/dir.png"));
  std::filesystem::create_symlink(dir_.Join("personal/secret.png"),
                                  dir_.Join("personal/attachments/link.png"));
  // In the escaped addresses "%61" stands for "a" and must reach the same file, while "%2e%2e"
  // stands for ".." and must be refused like the plain form.
  struct Case {
    const char* url;
    const char* error;  // "" for success
  } cases[] = {
      {"/attachments/2024/a.png", ""},
      {"/attachments/2024/a.png?v=2#top", ""},
      {"/attachments/2024/%61.png", ""},
      {"https://example.com/a.png", "非本地图片地址"},
      {"attachments/2024/a.png", "非本地图片地址"},
      {"/attachments/2024/a.svg", "不支持的图片类型: \".svg\""},
      {"/attachments/2024/a", "不支持的图片类型: \"\""},
      {"/attachments/../secret.png", "无效的图片路径"},
      {"/attachments/%2e%2e/secret.png", "无效的图片路径"},
      {"/attachments/empty.png", "图片大小无效"},
      {"/attachments/big.gif", "图片大小无效"},
      {"/attachments/dir.png", "图片大小无效"},
      {"/attachments/missing.png", "open"},
      {"/attachments/link.png", "open"},
  };
  for (const Case& c : cases) {
    auto img = ImageFileBytes(Scope(), c.url);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(img) << c.url << ": " << img.error().message();
      EXPECT_EQ(img->bytes, "PNGDATA");
      EXPECT_EQ(img->mime, "image/png");
    } else {
      ASSERT_FALSE(img) << c.url;
      // Finding the text at position 0 makes this a prefix test: failures from the file system are
      // checked only for their leading "open", as the rest depends on the system.
      EXPECT_EQ(img.error().message().rfind(c.error, 0), 0u)
          << c.url << ": " << img.error().message();
    }
  }
}

// Five references, of which the web image gets no caption and the other four show just two
// distinct contents: four captions from two requests.
TEST_F(CaptionTest, EachDistinctImageIsDescribedOnceAndInlinedAsABlock) {
  Put("personal/attachments/a.png", "SAME");
  Put("personal/attachments/copy.png", "SAME");
  Put("personal/attachments/b.jpg", "OTHER");
  // Replies are used in the order of the requests, so the first goes to the content "SAME" and the
  // second to "OTHER". The blanks around the first must not reach the text.
  fake_.Script("/chat/completions", FakeReply::Json(200, ChatReply(" 图A ")));
  fake_.Script("/chat/completions", FakeReply::Json(200, ChatReply("图B")));
  const std::string text =
      "前 ![a](/attachments/a.png) 中 ![](</attachments/copy.png> \"t\") "
      "![b](/attachments/b.jpg) ![web](https://example.com/x.png) 后 ![a "
      "again](/attachments/a.png)";
  logging::Capture cap;
  CaptionedText out = InlineImageCaptions(Context::Background(), Scope(), text);
  EXPECT_EQ(out.count, 4);
  // The web image vanishes but the blanks on both sides of it stay, hence the two before "后".
  EXPECT_EQ(out.text,
            "前 \n\n[图片内容] 图A\n\n 中 \n\n[图片内容] 图A\n\n \n\n[图片内容] 图B\n\n  后 "
            "\n\n[图片内容] 图A\n\n");
  EXPECT_EQ(VisionRequests(), 2u);
  EXPECT_TRUE(cap.Contains("[ocr] caption skipped for \"https://example.com/x.png\""));
  // The data URI carries the bytes and their type.
  Json first = fake_.Requests()[0].JsonBody();
  // In Base64 the bytes "SAM" give "U0FN" and the remaining "E" gives "RQ==". The type comes from
  // a.png, the first address sent.
  EXPECT_EQ(first["messages"][0]["content"][1]["image_url"]["url"],
            "data:image/png;base64,U0FNRQ==");
  // No request was made for copy.png itself; the row stored for a.png answers because the bytes
  // are equal.
  auto info = GetImageCaptionInfo(Scope(), "/attachments/copy.png");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(
      info->ToJson().dump(),
      R"({"caption":"图A","model":"vision-model","source":"auto","pinned":false,"cached":true})");

  // A second document with the same images asks nothing more.
  out = InlineImageCaptions(Context::Background(), Scope(), "![](/attachments/b.jpg)");
  EXPECT_EQ(out.text, "\n\n[图片内容] 图B\n\n");
  EXPECT_EQ(VisionRequests(), 2u);
}

// Covers the two ways to send nothing: with the switch off the text comes back whole, and with it
// on a missing file fails before the model is asked.
TEST_F(CaptionTest, CaptionsOffSendNothingAndLeaveTheText) {
  Put("personal/attachments/a.png", "A");
  SaveVision(false);
  const std::string text = "x ![a](/attachments/a.png) y";
  CaptionedText out = InlineImageCaptions(Context::Background(), Scope(), text);
  EXPECT_EQ(out.text, text);
  EXPECT_EQ(out.count, 0);
  EXPECT_TRUE(fake_.Requests().empty());
  SaveVision(true);
  EXPECT_TRUE(ImageOCREnabled());
  // A local image that cannot be read is removed and logged by its path key.
  logging::Capture cap;
  // Only the reference is removed, so the letters on either side meet as "ab".
  out = InlineImageCaptions(Context::Background(), Scope(), "a![](/attachments/gone.png)b");
  EXPECT_EQ(out.text, "ab");
  EXPECT_TRUE(cap.Contains("[ocr] caption skipped for " + base::PathKey("/attachments/gone.png")));
  // The quoted form is meant for outside addresses; a vault file's name must not appear in the
  // log.
  EXPECT_FALSE(cap.Contains("caption skipped for \"/attachments/gone.png"));
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(CaptionTest, TheSummaryInputCarriesTheCaptionBlock) {
  Put("personal/attachments/chart.png", "CHART");
  const std::string text = "# 报表\n![图](/attachments/chart.png)\n结论";
  int64_t id = AddDoc("personal/post/r.md", text);
  // The order matters: captions are inlined before the summary is asked for, so the vision reply
  // is scripted first and the summary's JSON second.
  fake_.Script("/chat/completions", FakeReply::Json(200, ChatReply("销售图表")));
  fake_.Script("/chat/completions",
               FakeReply::Json(200, ChatReply(R"({"summary":"报表","tags":["销售"]})")));
  EXPECT_EQ(GenerateDocMeta(Context::Background(), {Scope(), id, "报表", text}),
            MetaOutcome::kDone);
  auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The second request is the summary's, and its second message holds the document text with the
  // caption block.
  std::string user = reqs[1].JsonBody()["messages"][1]["content"];
  EXPECT_NE(user.find("\n\n[图片内容] 销售图表\n\n"), std::string::npos) << user;
  // Captions never enter the full-text row.
  auto s = models::CurrentDB().Acquire();
  ASSERT_TRUE(s);
  // Read after the metadata run, so it shows that the run left the row with the text as it was
  // indexed.
  auto fts = s->QueryRows("SELECT content FROM documents_fts WHERE rowid = ?", {id});
  ASSERT_TRUE(fts && fts->size() == 1);
  EXPECT_EQ((*fts)[0].Text("content"), text);
}

// Two documents show the same content under different addresses and a third shows none. Captions
// are shared by content while scheduling goes by address, so each change here schedules exactly
// one document.
TEST_F(CaptionTest, PinningAndReDescribingScheduleTheDocumentsThatShowTheImage) {
  Put("personal/attachments/a.png", "SAME");
  Put("personal/attachments/copy.png", "SAME");
  int64_t uses = AddDoc("personal/post/uses.md", "![x](/attachments/a.png)");
  AddDoc("personal/post/copy.md", "![x](/attachments/copy.png)");
  AddDoc("personal/post/none.md", "no images");
  // Gives the document a metadata hash, so that its clearing after the caption change can be seen.
  ASSERT_TRUE(models::UpdateDocMeta(models::CurrentDB(), uses, "s", "t", "h"));

  // Neither these blank texts nor the missing image may schedule anything; the later check for
  // exactly one recorded call would show it.
  for (const char* blank : {"", "  \n "}) {
    auto r = SetImageCaption(Scope(), "/attachments/a.png", blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "描述内容不能为空");
  }
  EXPECT_FALSE(SetImageCaption(Scope(), "/attachments/missing.png", "x"));

  // Over an automatic caption: the row turns manual, and the copy shares it.
  ASSERT_TRUE(InlineImageCaptions(Context::Background(), Scope(), "![](/attachments/a.png)").count);
  auto n = SetImageCaption(Scope(), "/attachments/a.png", "  我的描述 ");
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 1);
  ASSERT_EQ(scheduled_.size(), 1u);
  // The scheduled text is the file's own Markdown, without the caption, which is inlined only when
  // the run happens.
  EXPECT_EQ(scheduled_[0], (std::pair<int64_t, std::string>{uses, "![x](/attachments/a.png)"}));
  EXPECT_EQ(delays_[0], std::chrono::seconds(1));
  models::Document row = *models::FindDocByID(models::CurrentDB(), uses);
  EXPECT_EQ(row.meta_hash, "");
  EXPECT_EQ(row.vec_hash, "");
  // Asked through the copy's address, the pinned row is found by content. Its model is empty
  // because a person wrote the text.
  auto info = GetImageCaptionInfo(Scope(), "/attachments/copy.png");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ToJson().dump(),
            R"({"caption":"我的描述","model":"","source":"manual","pinned":true,"cached":true})");

  // Describing again replaces the pinned caption with a fresh automatic one.
  size_t before = fake_.Requests().size();
  fake_.Script("/chat/completions", FakeReply::Json(200, ChatReply("新描述")));
  auto again = ReOCRImage(Context::Background(), Scope(), "/attachments/copy.png");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->caption, "新描述");
  // This time the one document is copy.md, since the call named the copy's address.
  EXPECT_EQ(again->reindexed, 1);
  EXPECT_EQ(fake_.Requests().size(), before + 1);
  info = GetImageCaptionInfo(Scope(), "/attachments/a.png");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, "auto");
  EXPECT_FALSE(info->pinned);

  // A failed description leaves the image without a caption.
  fake_.Script("/chat/completions", FakeReply::Json(500, Json{{"error", {{"message", "x"}}}}));
  // The stored row is deleted before the request, so the failure leaves neither the old caption
  // nor a new one, and `cached` is false again.
  EXPECT_FALSE(ReOCRImage(Context::Background(), Scope(), "/attachments/a.png"));
  info = GetImageCaptionInfo(Scope(), "/attachments/a.png");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ToJson().dump(),
            R"({"caption":"","model":"","source":"","pinned":false,"cached":false})");
}

}  // namespace
}  // namespace tolv::service
