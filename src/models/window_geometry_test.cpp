/*
 * Checks the geometry rules on tables of plain rectangles, then loading and saving against a real
 * preference file in a temporary folder. The fixture directs the vault's preference path to that
 * folder and sets up a vault there before each of its tests. The vault is reached through free
 * functions rather than passed in, so tests that set it up clear it again.
 */
#include "models/window_geometry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "base/seam.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::models {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const ScreenRect kFullHd{0, 0, 1920, 1080};

// A window stays put only when enough of it shows. At x = 1800 on a 1920-wide screen 120 columns
// show, fewer than min(800, 160), so it moves to 1920 - 800 = 1120; at 1700 the 220 visible
// columns suffice.
TEST(WindowGeometry, BringsStoredRectanglesOntoTheScreens) {
  struct Case {
    const char* name;
    WindowGeometry in;
    std::vector<ScreenRect> screens;
    // For the tie, the window's centre is (1820, 2300) and the screens' centres are (1010, 500)
    // and (2630, 500), both 810 columns away. The first screen then limits the corner to 2020 -
    // 800 = 1220 and 1000 - 600 = 400.
    WindowGeometry want;
  } cases[] = {
      {"too small grows to the minimum",
       {100, 100, 300, 200, true},
       {kFullHd},
       {100, 100, 640, 480, true}},
      {"larger than every screen shrinks to the largest",
       {0, 0, 3000, 2000, false},
       {kFullHd, {1920, 0, 1280, 1024}},
       {0, 0, 1920, 1080, false}},
      {"far right moves back in",
       {5000, 100, 800, 600, false},
       {kFullHd},
       {1120, 100, 800, 600, false}},
      {"overlap of 120 columns is not enough",
       {1800, 100, 800, 600, false},
       {kFullHd},
       {1120, 100, 800, 600, false}},
      {"overlap of 220 columns stays",
       {1700, 100, 800, 600, false},
       {kFullHd},
       {1700, 100, 800, 600, false}},
      {"bigger than the only screen is aligned with its corner",
       {0, 0, 1600, 1200, false},
       {{0, 0, 1024, 768}},
       {0, 0, 1024, 768, false}},
      {"above and left of a second screen",
       {-5000, -5000, 800, 600, false},
       {{100, 50, 1000, 800}},
       {100, 50, 800, 600, false}},
      // Centres at the same distance from both screens: the first of the list wins.
      {"ties go to the first screen",
       {1420, 2000, 800, 600, false},
       {{0, 0, 2020, 1000}, {2020, 0, 1220, 1000}},
       {1220, 400, 800, 600, false}},
      {"no screens: as stored", {-7, 9, 300, 200, false}, {}, {-7, 9, 300, 200, false}},
  };
  for (const auto& tc : cases) {
    auto got = NormalizeWindowGeometry(tc.in, tc.screens);
    ASSERT_TRUE(got.has_value()) << tc.name;
    EXPECT_EQ(*got, tc.want) << tc.name << ": got " << got->x << "," << got->y << " " << got->width
                             << "x" << got->height;
  }
}

TEST(WindowGeometry, NoSizeMeansNothingToRestore) {
  for (WindowGeometry g : {WindowGeometry{10, 10, 0, 600}, WindowGeometry{10, 10, 800, 0},
                           WindowGeometry{0, 0, -1, -1}}) {
    EXPECT_FALSE(NormalizeWindowGeometry(g, {kFullHd}).has_value());
    // With no screens a sized rectangle comes back unchanged, so this pins that the size is
    // checked before that shortcut.
    EXPECT_FALSE(NormalizeWindowGeometry(g, {}).has_value());
  }
}

// The column limit shrinks with the window: at x = 1820 a window 100 wide shows 1920 - 1820 = 100
// columns, exactly min(100, 160).
TEST(WindowGeometry, ReachabilityNeedsColumnsAndRows) {
  using internal::WindowIsReachable;
  // 32 rows visible at the bottom edge is enough; 31 is not.
  EXPECT_TRUE(WindowIsReachable({100, 1048, 800, 600, false}, {kFullHd}));
  EXPECT_FALSE(WindowIsReachable({100, 1049, 800, 600, false}, {kFullHd}));
  // A narrow window needs only its own width on screen.
  EXPECT_TRUE(WindowIsReachable({1820, 100, 100, 100, false}, {kFullHd}));
  // Positions near the integer limits do not overflow into a false overlap.
  EXPECT_FALSE(WindowIsReachable({INT32_MAX - 10, INT32_MAX - 10, 800, 600, false}, {kFullHd}));
}

class WindowPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads file_ when it is called, so the fixture must outlive the override.
    paths_.Set(&UIConfigPathTable::vault, [this] { return file_; });
    vault::SetupVault(dir_.path());
  }
  void TearDown() override { vault::ClearVault(); }

  TempDir dir_;
  std::string file_ = dir_.Join(".tolv/ui_config.yml");
  // Declared last, so it is destroyed before the file_ its override reads.
  base::SeamOverride<UIConfigPathTable> paths_{UIConfigPaths()};
};

// Shows whether a save put a new file in place of the old one. A file that stat cannot reach gives
// 0.
ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(WindowPrefsTest, SavesOnlyWhatChangedAndKeepsTheOtherSections) {
  // An unrelated section is there first, so the save has to merge into the file and not write it
  // afresh.
  WriteFile(file_, "graph:\n  days: 30\n");
  WindowGeometry g{10, 20, 1024, 768, true};
  ASSERT_TRUE(SaveWindowPrefs(g).has_value());
  EXPECT_EQ(LoadWindowPrefs(), g);
  EXPECT_NE(ReadFile(file_).find("days: 30"), std::string::npos);

  // The same values again: the file is not replaced.
  ino_t before = InodeOf(file_);
  ASSERT_TRUE(SaveWindowPrefs(g).has_value());
  EXPECT_EQ(InodeOf(file_), before);
  // Only x differs, 10 against 11, and that must be enough to write.
  ASSERT_TRUE(SaveWindowPrefs({11, 20, 1024, 768, true}).has_value());
  EXPECT_NE(InodeOf(file_), before);
}

TEST_F(WindowPrefsTest, WithoutAVaultNothingIsWritten) {
  // SetUp opened a vault and the path override still names file_, so the missing file shows that
  // the save stopped for want of a vault, not of a path.
  vault::ClearVault();
  EXPECT_TRUE(SaveWindowPrefs({1, 2, 800, 600, false}).has_value());
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(LoadWindowPrefs(), WindowGeometry{});
}

TEST_F(WindowPrefsTest, AFailedSaveIsReturned) {
  // The preference folder is a file: the save cannot create it.
  WriteFile(dir_.Join(".tolv"), "x");
  EXPECT_FALSE(SaveWindowPrefs({1, 2, 800, 600, false}).has_value());
}

// Uses no fixture, so the table's own vault function answers instead of an override.
TEST(UIConfigPaths, NoVaultFileWithoutAVault) {
  // Without a vault the vault file is "", never a name relative to the working folder.
  vault::ClearVault();
  EXPECT_EQ(UIConfigPaths()->vault(), "");
  TempDir dir;
  vault::SetupVault(dir.path());
  EXPECT_EQ(UIConfigPaths()->vault(), dir.Join(".tolv/ui_config.yml"));
  vault::ClearVault();
}

}  // namespace
}  // namespace tolv::models
