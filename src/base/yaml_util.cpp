/*
 * Wraps yaml-cpp so that its parse exceptions come back as an error result, and dumped text always
 * ends in a newline.
 */
#include "base/yaml_util.h"

namespace tolv::base {

Result<YAML::Node> ParseYaml(std::string_view text) {
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Failf("invalid YAML: {}", e.what());
  }
}

std::string DumpYaml(const YAML::Node& node, int indent) {
  YAML::Emitter out;
  out.SetIndent(indent);
  out << node;
  std::string s = out.c_str();
  if (s.empty() || s.back() != '\n') s += '\n';
  return s;
}

}  // namespace tolv::base
