/*
 * Reports a vault's Markdown counts as JSON, taking them from whichever count function is
 * installed in the seam.
 */
#include "service/search_coverage.h"

#include "base/json_util.h"

namespace tolv::service {

base::Seam<CoverageHooks>& CoverageSeam() {
  // Allocated once and never deleted, so references stay valid during static destruction.
  static auto* seam = new base::Seam<CoverageHooks>(CoverageHooks{});
  return *seam;
}

base::Json SearchCoverage(const std::string& vault_root) {
  const CoverageCounts c = CoverageSeam()->counts(vault_root);
  base::Json j = base::Json::object();
  j["cloud_markdown"] = c.cloud_markdown;
  j["downloaded_markdown"] = c.downloaded_markdown;
  j["scope"] = "local_downloaded";
  return j;
}

}  // namespace tolv::service
