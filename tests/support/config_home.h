// Test fixtures whose scratch folder holds the configuration home.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace tolv::testing {

// A scratch folder `tmp_` whose "cfg" folder is TOLV_CONFIG_HOME while the object lives, so
// the global configuration folder is "<tmp_>/cfg/tolv".
struct ScratchConfigHome {
  // `rel` inside the global configuration folder.
  std::string GlobalPath(std::string_view rel) const {
    return tmp.Join("cfg/tolv/" + std::string(rel));
  }

  TempDir tmp;
  ScopedEnv home{"TOLV_CONFIG_HOME", tmp.Join("cfg").c_str()};
};

// `Base` (a plain or a parameterised test) run with a scratch configuration home.
template <typename Base = ::testing::Test>
class ConfigHomeTest : public Base, protected ScratchConfigHome {};

}  // namespace tolv::testing
