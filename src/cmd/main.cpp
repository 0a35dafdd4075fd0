// Entry point of the tolv executable: hands the embedded front end and sample vaults to the
// command line.
#include "cmd/cli.h"
#include "router/router.h"

namespace tolv {
const EmbeddedTree& EmbeddedTreeSampleVault();
const EmbeddedTree& EmbeddedTreeSampleVaultEn();
}  // namespace tolv

int main(int argc, char** argv) {
  tolv::cmd::Options options;
  options.web_assets = tolv::router::EmbeddedAssets();
  options.web_assets_on_disk = false;
  options.sample_vault = &tolv::EmbeddedTreeSampleVault();
  options.sample_vault_en = &tolv::EmbeddedTreeSampleVaultEn();
  return tolv::cmd::Execute(options, argc, argv);
}
