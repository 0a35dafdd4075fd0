// Entry point of the tolv executable: hands the embedded front end and sample vaults to the
// command line.
#include "cmd/cli.h"
#include "router/router.h"

namespace tolv {
const EmbeddedTree& EmbeddedTree_sample_vault();
const EmbeddedTree& EmbeddedTree_sample_vault_en();
}  // namespace tolv

int main(int argc, char** argv) {
  tolv::cmd::Options options;
  options.WebAssets = tolv::router::EmbeddedAssets();
  options.WebAssetsOnDisk = false;
  options.SampleVault = &tolv::EmbeddedTree_sample_vault();
  options.SampleVaultEn = &tolv::EmbeddedTree_sample_vault_en();
  return tolv::cmd::Execute(options, argc, argv);
}
