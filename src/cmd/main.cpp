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
  options.WebAssets = tolv::router::EmbeddedAssets();
  options.WebAssetsOnDisk = false;
  options.SampleVault = &tolv::EmbeddedTreeSampleVault();
  options.SampleVaultEn = &tolv::EmbeddedTreeSampleVaultEn();
  return tolv::cmd::Execute(options, argc, argv);
}
