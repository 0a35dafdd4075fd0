// Shared set-up of the vault lifecycle tests: a scratch global directory, overrides of the
// ports, step and cloud seams that end with the test, captured log lines, and a clean close at
// the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "service/boot_pipeline.h"
#include "service/cloud_scheduler.h"
#include "service/lifecycle_ports.h"
#include "service/sync_settings.h"
#include "service/vault_lifecycle.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {

using testing::Eventually;

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetMetaLoopsStarted();
    SetSyncEndpoint("", "");
  }
  void TearDown() override {
    // Background work still running reads the tables, and the tests' entries capture locals
    // that are gone by now: stop the work, then put the defaults back, then close.
    StopCloudScheduler();
    WaitForBootPipeline();
    ports_.Restore();
    cloud_.Restore();
    CloseVault();
    boot_.Restore();
    ForgetMetaLoopsStarted();
  }

  // A folder for a vault named `name` under the scratch folder (not created).
  std::string VaultDir(const std::string& name) const { return root_.Join(name); }

  // The step names of the captured "[boot] pipeline: <name>: <what>" lines, in order.
  std::vector<std::string> LoggedSteps(const std::string& what) const {
    std::vector<std::string> names;
    const std::string prefix = "[boot] pipeline: ";
    const std::string suffix = ": " + what;
    for (const auto& l : log_.Lines()) {
      const std::string& m = l.message;
      if (!m.starts_with(prefix)) continue;
      auto at = m.find(suffix, prefix.size());
      if (at == std::string::npos) continue;
      names.push_back(m.substr(prefix.size(), at - prefix.size()));
    }
    return names;
  }
  // Index of the first captured line containing `needle`, or -1.
  int LineIndex(const std::string& needle) const {
    auto lines = log_.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].message.find(needle) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  bool PipelineDone(size_t pipelines = 1) const {
    size_t n = 0;
    for (const auto& name : LoggedSteps("done in")) n += name == "WarmGraphCache";
    for (const auto& name : LoggedSteps("skipped (vault switched)")) n += name == "WarmGraphCache";
    return n >= pipelines;
  }

  // Tests replace entries through these; each puts the defaults back at the end of the test.
  base::SeamOverride<LifecyclePorts> ports_{Ports()};
  base::SeamOverride<BootSteps> boot_{BootHooks()};
  base::SeamOverride<CloudPorts> cloud_{Cloud()};
  testing::TempDir config_;
  testing::ScopedEnv config_env_{"TOLV_CONFIG_HOME", config_.path().c_str()};
  testing::TempDir root_;
  logging::Capture log_;
};

inline const std::vector<std::string> kBootStepNames = {
    "ReconcileIndex",       "ReconcileConversations", "ReconcileDocTags",
    "SweepDocLinks",        "SweepStaleDocMeta",      "RepairInflatedConvUpdatedAt",
    "SweepStaleConvTopics", "SweepTopicVectors",      "SweepSynonymMap",
    "WarmGraphCache"};

}  // namespace tolv::service
