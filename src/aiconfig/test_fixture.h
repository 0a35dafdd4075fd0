// A scratch configuration home with an in-memory key store and a chosen machine identity, for
// tests of the AI configuration.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "secrets/device_id.h"
#include "secrets/keyring.h"
#include "tests/support/config_home.h"

namespace tolv::aiconfig {

class AIConfigTest : public testing::ConfigHomeTest<> {
 protected:
  void SetUp() override {
    UseMachine("machine-a");
    secrets::keyring_get = [this](std::string_view s, std::string_view a) -> Result<std::string> {
      std::lock_guard lk(mu_);
      auto it = store_.find(std::string(s) + "|" + std::string(a));
      if (it == store_.end()) return Fail(secrets::kErrKeyringNotFound);
      return it->second;
    };
    secrets::keyring_set = [this](std::string_view s, std::string_view a,
                                  std::string_view v) -> Status {
      std::lock_guard lk(mu_);
      store_[std::string(s) + "|" + std::string(a)] = std::string(v);
      return Ok();
    };
  }
  void TearDown() override {
    secrets::keyring_get = secrets::OSKeyringGet;
    secrets::keyring_set = secrets::OSKeyringSet;
    secrets::SetMachineIdQuery(nullptr);
  }
  // Another machine identity selects another device key: what this one sealed no longer opens.
  static void UseMachine(const std::string& id) {
    secrets::SetMachineIdQuery([id]() -> Result<std::string> { return id; });
  }
  static int ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  std::string ConfigPath() const { return GlobalPath("ai_config.yml"); }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> store_;
};

}  // namespace tolv::aiconfig
