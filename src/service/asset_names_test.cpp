// Safe base names from outside names, and unique files created next to existing ones.
#include "service/asset_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/confined.h"
#include "localize/catalog.h"
#include "tests/support/temp_dir.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;

TEST(SanitizeBaseName, KeepsLettersDigitsOfAnyScript) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  Hello, World!  ", "Hello-World"},
      {"我的 笔记", "我的-笔记"},
      {"a - b", "a---b"},
      {"a \t\u3000 b", "a-b"},  // one dash for a run of any white space
      {"a , ! b", "a-b"},       // dropped characters do not break the run
      {"____", ""},
      {"!!!", ""},
      {"-_a_-", "a"},
      {"报告2024", "报告2024"},
      {"٣٤ день", "٣٤-день"},    // Arabic-Indic digits, Cyrillic
      {"café", "café"},          // precomposed é is a letter
      {"cafe\u0301", "cafe"},    // a combining mark is dropped
      {"🎉 party 🎉", "party"},  // emoji are symbols
      {"a\xff"
       "b",
       "ab"},                // invalid UTF-8 is dropped
      {"x\x01y", "xy"},      // controls too
      {"ǅungla", "ǅungla"},  // title case
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeBaseName(c.in), c.out) << c.in;
}

TEST(SanitizeBaseName, CutsAtSixtyCodePoints) {
  EXPECT_EQ(SanitizeBaseName(std::string(70, 'x')), std::string(60, 'x'));
  // The cut falls right after a dash, which then goes too.
  EXPECT_EQ(SanitizeBaseName(std::string(59, 'x') + " tail"), std::string(59, 'x'));
  // Code points, not bytes: 70 three-byte letters keep 60 of them whole.
  std::string han;
  for (int i = 0; i < 70; ++i) han += "字";
  std::string want;
  for (int i = 0; i < 60; ++i) want += "字";
  EXPECT_EQ(SanitizeBaseName(han), want);
}

TEST(ReadableBaseName, StemOrFallback) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Screenshot.png", "fallback"},
      {"IMAGE.JPG", "fallback"},
      {"未命名.png", "fallback"},
      {".png", "fallback"},
      {"", "fallback"},
      {"!!!.png", "fallback"},
      {"dir/My Photo.JPG", "My-Photo"},
      {"C:\\Users\\me\\Notes v2.docx", "Notes-v2"},
      {"archive.tar.gz", "archivetar"},
      {"plain", "plain"},
      {"images", "fallback"},
      {"my image.png", "my-image"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadableBaseName(c.in, "fallback"), c.out) << c.in;
}

class UniqueFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = base::OpenConfinedRoot(dir_.path());
    ASSERT_TRUE(root);
    root_ = std::move(*root);
    std::filesystem::create_directories(dir_.Join("img"));
  }
  TempDir dir_;
  platform::ConfinedDir root_;
};

TEST_F(UniqueFileTest, TakesFirstFreeNumberAndTouchesNoExistingFile) {
  WriteFile(dir_.Join("img/a.png"), "zero");
  WriteFile(dir_.Join("img/a-1.png"), "one");
  auto made = CreateUniqueFile(root_, "img", "a", ".png");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->name, "a-2.png");
  ASSERT_EQ(::write(made->fd.get(), "two", 3), 3);
  made->fd.reset();
  EXPECT_EQ(ReadFile(dir_.Join("img/a-2.png")), "two");
  EXPECT_EQ(ReadFile(dir_.Join("img/a.png")), "zero");
  EXPECT_EQ(ReadFile(dir_.Join("img/a-1.png")), "one");
  struct stat st{};
  ASSERT_EQ(::stat(dir_.Join("img/a-2.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Without an extension the numbers go at the very end.
  WriteFile(dir_.Join("img/notes"), "");
  auto bare = CreateUniqueFile(root_, "img", "notes", "");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "notes-1");
}

TEST_F(UniqueFileTest, ALinkCountsAsTakenAndIsNeverFollowed) {
  WriteFile(dir_.Join("outside.txt"), "keep");
  std::filesystem::create_symlink(dir_.Join("outside.txt"), dir_.Join("img/a.png"));
  auto made = CreateUniqueFile(root_, "img", "a", ".png");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "a-1.png");
  EXPECT_EQ(ReadFile(dir_.Join("outside.txt")), "keep");
}

TEST_F(UniqueFileTest, OtherFailuresEndTheLoopAtOnce) {
  auto missing = CreateUniqueFile(root_, "no-such-folder", "a", ".png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(ErrnoOf(missing.error()), ENOENT);
  // A stem that would name another folder is refused, not followed.
  EXPECT_FALSE(CreateUniqueFile(root_, "img", "../escape", ".png"));
  EXPECT_FALSE(CreateUniqueFile(root_, "img", "..", ""));

  int calls = 0;
  auto denied = internal::CreateUniqueFileWith("a", ".png", [&](const std::string& name) {
    ++calls;
    return Result<platform::UniqueFd>(Fail(SysError("open", name, EACCES)));
  });
  ASSERT_FALSE(denied);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Is(denied.error(), base::kErrPermission));
}

TEST_F(UniqueFileTest, EveryNameTakenGivesTheCatalogError) {
  std::vector<std::string> tried;
  auto full = internal::CreateUniqueFileWith("a\"b", ".png", [&](const std::string& name) {
    tried.push_back(name);
    // Wrapped, as a creator of its own may return it.
    return Result<platform::UniqueFd>(Fail(Wrap("create", SysError("open", name, EEXIST))));
  });
  ASSERT_FALSE(full);
  ASSERT_EQ(tried.size(), 10001u);
  EXPECT_EQ(tried.front(), "a\"b.png");
  EXPECT_EQ(tried[1], "a\"b-1.png");
  EXPECT_EQ(tried.back(), "a\"b-10000.png");
  EXPECT_EQ(full.error().message(), "无法为 \"a\\\"b\" 生成唯一文件名");
}

TEST_F(UniqueFileTest, ConcurrentCallersGetDifferentFiles) {
  constexpr int kThreads = 8;
  std::mutex mu;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      auto made = CreateUniqueFile(root_, "img", "race", ".txt");
      ASSERT_TRUE(made);
      std::lock_guard l(mu);
      names.insert(made->name);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace tolv::service
