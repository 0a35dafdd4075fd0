// YAML helpers: parsing with errors as values and the block layout our files use.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolv::base {

// Parses YAML text into a node; a syntax error becomes an Error.
Result<YAML::Node> ParseYaml(std::string_view text);
// Emits `node` as block YAML with `indent` spaces per level and a final newline.
std::string DumpYaml(const YAML::Node& node, int indent = 2);

}  // namespace tolv::base
