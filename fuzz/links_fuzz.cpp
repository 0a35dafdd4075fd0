// Link extraction from Markdown, the lookup form of targets, titles, and resolution against
// documents named after the extracted targets. Input: a document's text.
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "service/link_text.h"

namespace {

using tolv::service::NormalizeLinkTarget;

// A path that the lookup form leaves as it is, so that resolving it must find it by path.
bool StablePath(const std::string& p) { return !p.empty() && NormalizeLinkTarget(p) == p; }

void CheckLookup(const std::vector<std::string>& targets) {
  std::vector<tolv::service::DocRef> docs;
  for (const auto& t : targets) {
    std::string path = NormalizeLinkTarget(t);
    if (path.empty()) continue;
    docs.push_back({static_cast<int64_t>(docs.size() + 1), t, path});
  }
  tolv::service::DocLookup lookup = tolv::service::BuildDocLookup(docs);
  for (const auto& t : targets) {
    if (auto id = lookup.resolve(t)) TOLV_FUZZ_CHECK(*id >= 1 && *id <= std::ssize(docs));
  }
  for (const auto& d : docs) {
    if (!StablePath(d.rel_path)) continue;
    auto id = lookup.resolve(d.rel_path);
    TOLV_FUZZ_CHECK(id.has_value());
    TOLV_FUZZ_CHECK(docs[static_cast<size_t>(*id - 1)].rel_path == d.rel_path);
  }
  // Removing every document leaves nothing to resolve to.
  for (const auto& d : docs) lookup.Remove(d.id);
  TOLV_FUZZ_CHECK(lookup.size() == 0);
  for (const auto& t : targets) TOLV_FUZZ_CHECK(!lookup.resolve(t).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content = tolv::fuzz::AsView(data, size);
  std::vector<std::string> targets = tolv::service::ExtractLinkTargets(content);
  // Each target is a non-empty piece of one line; links of either kind take five bytes at
  // least and a wiki link can share its bytes with one Markdown link only.
  TOLV_FUZZ_CHECK(targets.size() * 5 <= content.size() * 2);
  for (const auto& t : targets) {
    TOLV_FUZZ_CHECK(!t.empty());
    TOLV_FUZZ_CHECK(t.find('\n') == std::string::npos);
    TOLV_FUZZ_CHECK(content.find(t) != std::string_view::npos);
    std::string norm = NormalizeLinkTarget(t);
    TOLV_FUZZ_CHECK(norm.size() <= t.size());
    TOLV_FUZZ_CHECK(norm.find('\\') == std::string::npos);
  }
  std::string title = tolv::service::ExtractTitle(content, "note.md");
  TOLV_FUZZ_CHECK(title == "note" || content.find(title) != std::string_view::npos);
  CheckLookup(targets);
  return 0;
}
