// Stand-in for the sealed-secret functions in builds that do not have secrets.cpp yet: every
// call fails, so nothing is ever stored unsealed. Compiled only while secrets.cpp is absent.
#include "common/secrets.h"

namespace tolv {

Result<std::string> SealLocalSecret(std::string_view, std::string_view) {
  return Fail(Error("sealed local secrets are not available in this build"));
}

Result<std::string> OpenLocalSecret(std::string_view, std::string_view) {
  return Fail(Error("sealed local secrets are not available in this build"));
}

}  // namespace tolv
