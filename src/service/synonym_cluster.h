// One chat-model call that clusters a batch of topic terms: terms naming the same thing fold
// onto a representative, and terms that are an aspect of a broader subject say which. The
// answer becomes exactly one synonym row per batch term, trusted only where it names terms the
// call was given.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "models/db_time.h"
#include "models/rows.h"

namespace tolv::service {

// Lower-case topic term → one written form of it.
using GraphVocab = std::map<std::string, std::string, std::less<>>;

struct SynGroup {
  std::string canonical;
  std::vector<std::string> members;
};
struct SynAspect {
  std::string term;
  std::string of;
};

// The rows of one batch: nullopt when the batch is empty, `ctx` is already cancelled, the call
// fails (within its 90-second deadline) or the answer holds no decodable reply object.
// `existing` are canonical keys offered to the model so that new terms join their groups.
std::optional<std::vector<models::SynonymMap>> ClusterSynonymCall(
    const Context& ctx, const GraphVocab& vocab, const std::vector<std::string>& existing,
    const std::vector<std::string>& batch, std::string_view model_tag, std::string_view call_model);

// One row per term of `batch`, in batch order: its canonical from the groups (itself when none
// applies) and its aspect, keeping only what refers to batch terms, existing concepts and known
// terms.
std::vector<models::SynonymMap> AssignSynonymGroups(
    const std::vector<SynGroup>& groups, const std::vector<SynAspect>& aspects,
    const std::set<std::string>& existing, const std::vector<std::string>& batch,
    const std::set<std::string>& known, std::string_view model_tag, const models::Time& created_at);

namespace internal {
// The system prompt; the English rule is appended for a batch written in English.
std::string SynonymSystemPrompt(bool english);
// "existing concepts" block (only when there are some) and the batch, one term a line.
std::string SynonymUserPrompt(const GraphVocab& vocab, const std::vector<std::string>& existing,
                              const std::vector<std::string>& batch);
}  // namespace internal

}  // namespace tolv::service
