// Entry point of the tolv executable: hands the embedded front end and sample vaults to the
// command line.
#include "cmd/cli.h"
#include "platform/heap.h"
#include "router/router.h"

namespace tolv::base {
const EmbeddedTree& EmbeddedTreeSampleVault();
const EmbeddedTree& EmbeddedTreeSampleVaultEn();
}  // namespace tolv::base

int main(int argc, char** argv) {
  tolv::platform::KeepFreedHeapSmall();
  tolv::cmd::Options options;
  options.web_assets = tolv::router::EmbeddedAssets();
  options.web_assets_on_disk = false;
  options.sample_vault = &tolv::base::EmbeddedTreeSampleVault();
  options.sample_vault_en = &tolv::base::EmbeddedTreeSampleVaultEn();
  return tolv::cmd::Execute(options, argc, argv);
}
