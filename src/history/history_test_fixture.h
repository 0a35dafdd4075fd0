// A scratch vault with the store's clock under the test's control, for the history tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/seam.h"
#include "history/entry.h"
#include "history/store.h"
#include "history/store_layout.h"
#include "tests/support/temp_dir.h"

namespace tolv::history {

class HistoryTest : public ::testing::Test {
 protected:
  // 2026-06-01T00:00:00Z; every capture moves the clock on by one millisecond.
  static constexpr int64_t kStartMs = 1780272000000;

  void SetUp() override {
    clock_.Set(&HistoryHooks::now, [this] {
      auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms_)) +
               std::chrono::nanoseconds(tick_++);
      return t;
    });
  }

  const std::string& root() const { return vault_.path(); }
  std::string Abs(std::string_view rel) const { return vault_.Join(rel); }
  void Write(std::string_view rel, std::string_view content) const {
    testing::WriteFile(Abs(rel), content);
  }
  std::string ReadRaw(std::string_view rel) const { return testing::ReadFile(Abs(rel)); }
  bool Exists(std::string_view rel) const {
    struct stat st{};
    return ::lstat(Abs(rel).c_str(), &st) == 0;
  }
  void AdvanceDays(int64_t days) { now_ms_ += days * 24 * 60 * 60 * 1000; }

  // Captures with the clock moved on, so entries are ordered as they were taken.
  std::string CaptureOk(std::string_view name, std::string_view body = "body",
                        std::string_view reason = kReasonEdit,
                        const std::vector<std::string>& assets = {}) {
    ++now_ms_;
    auto id = Capture(root(), name, body, reason, assets);
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    return id ? *id : std::string();
  }

  // The identifiers of the listed entries, oldest first.
  std::vector<std::string> ListedIds() {
    std::vector<std::string> ids;
    auto listing = List(root());
    EXPECT_TRUE(listing) << (listing ? "" : listing.error().message());
    if (listing) {
      for (const Entry& e : listing->entries) ids.push_back(e.id);
    }
    return ids;
  }

  void SetPolicy(Policy p) { ASSERT_TRUE(Configure(root(), p)); }

  // Writes an entry folder by hand: the manifest exactly as given and the body.
  void WriteEntryByHand(std::string_view folder, std::string_view manifest,
                        std::string_view body = "") {
    std::string dir = EntryDirPath(folder);
    Write(dir + "/body", body);
    Write(dir + "/entry.json", manifest);
  }

  testing::TempDir vault_;
  base::SeamOverride<HistoryHooks> clock_{HistorySeam()};
  int64_t now_ms_ = kStartMs;
  int64_t tick_ = 0;
};

}  // namespace tolv::history
