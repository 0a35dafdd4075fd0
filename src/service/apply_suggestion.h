// Turning a chat reply that suggests changes to a document into the document's complete new
// text: the reply's edit blocks first, then the chat model editing through exact replacements,
// then a bounded full rewrite. Nothing here writes the document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "llm/chat.h"
#include "service/edit_blocks.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

// Limits of the model's editing: rounds of the tool loop, edits it may apply, and the longest
// document (in code points) that may be rewritten whole.
inline constexpr int kMaxEditRounds = 8;
inline constexpr int kMaxLoopEdits = 200;
inline constexpr size_t kMaxRewriteChars = 20000;

// The new text of the document at `rel` with `suggestion` carried out. `patch` holds the
// reply's edit blocks (may be blank), `instruction` the user's request (may be blank).
// Returns the read error wrapped, the context's error once it ended, a transient AI error as
// it is (no rewrite is tried after one), or the rewrite's errors: too long, empty, truncated.
Result<std::string> ApplyDocSuggestion(const Context& ctx, const VaultScope& scope,
                                       const vault::RelPath& rel, std::string_view instruction,
                                       std::string_view suggestion, std::string_view patch);

namespace internal {

// What one `edit_doc` call did: the text sent back to the model, the document after it and
// the count of edits applied so far.
struct EditToolOutcome {
  std::string result;
  std::string text;
  int count = 0;
};

// Runs one tool call of the loop against `text`. Problems of the call (another tool, bad
// arguments, edits that do not match) are reported in `result`, never as errors.
EditToolOutcome ExecEditToolCall(std::string_view text, int count, const llm::ToolCall& call);

// The loop's first user message: the document, the request, the suggestion and, when blocks
// were pre-applied or failed, what is already done and what is left.
std::string BuildEditLoopUserMsg(std::string_view doc, std::string_view instruction,
                                 std::string_view suggestion, int pre_applied,
                                 const std::vector<PatchFailure>& failures);

}  // namespace internal
}  // namespace tolv::service
