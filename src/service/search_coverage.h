// How much of a cloud-bound vault's Markdown was on this device for a search.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/json_fwd.h"
#include "base/seam.h"

namespace tolv::service {

struct CoverageCounts {
  int64_t cloud_markdown = 0;       // Markdown entries of the cached cloud listing
  int64_t downloaded_markdown = 0;  // how many of those are regular files under the root
};

// The sync client's side: it counts for a vault it has bound. Until one installs its count,
// every vault counts as unbound (both 0).
struct CoverageHooks {
  std::function<CoverageCounts(const std::string& vault_root)> counts = [](const std::string&) {
    return CoverageCounts{};
  };
};
base::Seam<CoverageHooks>& CoverageSeam();

// {"cloud_markdown", "downloaded_markdown", "scope": "local_downloaded"} for the vault at
// `vault_root`; both counts 0 for a vault that is not bound to the cloud. Never fails.
base::Json SearchCoverage(const std::string& vault_root);

}  // namespace tolv::service
