// The file trees that test binaries embed for the sample vaults.
#pragma once

#include "base/embedded_fs.h"

namespace tolv::base {

// The bundled Chinese and English sample vaults (embedded by tolv_embed_samples).
const EmbeddedTree& EmbeddedTreeSampleVault();
const EmbeddedTree& EmbeddedTreeSampleVaultEn();
// A small stand-in sample (embedded as "samplefixture" from vault/testdata/sample).
const EmbeddedTree& EmbeddedTreeSamplefixture();

}  // namespace tolv::base
