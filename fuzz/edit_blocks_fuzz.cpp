// Parsing of SEARCH/REPLACE edit blocks and applying them. Input: an assistant's patch text,
// which is also used as the document the blocks are applied to.
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "service/edit_blocks.h"

namespace {

using tolv::service::EditBlock;

bool HasLineStartingWith(const std::string& part, std::string_view marker) {
  size_t start = 0;
  while (true) {
    if (std::string_view(part).substr(start).starts_with(marker)) return true;
    size_t nl = part.find('\n', start);
    if (nl == std::string::npos) return false;
    start = nl + 1;
  }
}

std::string Serialize(const std::vector<EditBlock>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    out += "<<<<<<< SEARCH\n" + b.search + (b.search.empty() ? "" : "\n") + "=======\n" +
           b.replace + (b.replace.empty() ? "" : "\n") + ">>>>>>> REPLACE\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = tolv::fuzz::AsView(data, size);
  std::vector<EditBlock> blocks = tolv::service::ParsePatchBlocks(text);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  // A block takes three marker lines at least.
  TOLV_FUZZ_CHECK(blocks.size() * 3 <= lines);
  for (const auto& b : blocks) {
    // Each part is a run of whole lines of the input.
    TOLV_FUZZ_CHECK(text.find(b.search) != std::string_view::npos);
    TOLV_FUZZ_CHECK(text.find(b.replace) != std::string_view::npos);
    TOLV_FUZZ_CHECK(!HasLineStartingWith(b.search, "======="));
    TOLV_FUZZ_CHECK(!HasLineStartingWith(b.replace, ">>>>>>> REPLACE"));
  }
  // Written back in the plain form, the blocks parse to themselves.
  TOLV_FUZZ_CHECK(tolv::service::ParsePatchBlocks(Serialize(blocks)) == blocks);

  tolv::service::PatchOutcome out = tolv::service::ApplyPatchBlocks(text, blocks);
  TOLV_FUZZ_CHECK(out.applied + out.failures.size() == blocks.size());
  int last = 0;
  for (const auto& f : out.failures) {
    TOLV_FUZZ_CHECK(f.index > last && f.index <= static_cast<int>(blocks.size()));
    TOLV_FUZZ_CHECK(f.search == blocks[static_cast<size_t>(f.index - 1)].search);
    TOLV_FUZZ_CHECK(!f.reason.empty());
    last = f.index;
  }
  if (out.applied == 0) TOLV_FUZZ_CHECK(out.text == text);
  TOLV_FUZZ_CHECK(tolv::service::StripDocFence(text).size() <= text.size());
  return 0;
}
