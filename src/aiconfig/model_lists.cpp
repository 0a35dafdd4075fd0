// Per-credential-domain model lists, stored as their difference from the built-in names.
#include <algorithm>
#include <set>

#include "aiconfig/ai_config.h"

namespace tolv::aiconfig {
namespace {

using internal::Trim;

bool Contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// Names come out trimmed, without duplicates and in the order chat, vision, embed, rerank; for the
// openai preset that is gpt-4o, gpt-4o-mini, text-embedding-3-small.
std::vector<std::string> BuiltinModelNames(const ProviderPreset& p) {
  std::vector<std::string> out;
  auto add = [&](std::string_view name) {
    std::string t = Trim(name);
    if (!t.empty() && !Contains(out, t)) out.push_back(t);
  };
  for (const std::string& m : p.chat_models) add(m);
  for (const std::string& m : p.vision_models) add(m);
  add(p.embed_model);
  add(p.rerank_model);
  return out;
}

namespace internal {

std::vector<std::string> BuiltinNamesForBase(std::string_view base) {
  std::optional<ProviderPreset> p = PresetByBase(base);
  if (!p || p->id == "custom") return {};
  return BuiltinModelNames(*p);
}

// The pointer leads into cfg.platform_models and is void once that vector grows. Null means no set
// is stored, which differs from a stored set with no names.
const PlatformModelSet* PlatformSet(const AIConfig& cfg, std::string_view base) {
  std::string domain = CredentialDomain(base);
  if (domain.empty()) return nullptr;
  for (const PlatformModelSet& s : cfg.platform_models)
    if (s.domain == domain) return &s;
  return nullptr;
}

// Finds the names in list that cannot serve chat. Candidates are gathered first and then cleared
// in two steps, so the later rules win: a preset's chat or vision name, or the model now bound to
// chat, vision or search on this domain, is no breaker even if it is an embed or rerank name too.
std::vector<std::string> ChatBreakerNames(const AIConfig& cfg, std::string_view base,
                                          const std::vector<std::string>& list) {
  std::string domain = CredentialDomain(base);
  std::set<std::string> candidates;
  for (const ProviderPreset& p : Presets()) {
    if (!p.embed_model.empty()) candidates.insert(p.embed_model);
    if (!p.rerank_model.empty()) candidates.insert(p.rerank_model);
  }
  // Gives BindSlot slots to work on even for the flat form. Normalising runs SeedPlatformModels,
  // which therefore must not call ChatPickableModels, or the two would recurse.
  AIConfig view = NormalizeAIConfig(cfg);
  for (std::string_view id : {kSlotEmbed, kSlotRerank}) {
    Binding b = BindSlot(view, id).first;
    if (!b.model.empty() && CredentialDomain(b.base) == domain) candidates.insert(b.model);
  }
  for (const ProviderPreset& p : Presets()) {
    for (const std::string& m : p.chat_models) candidates.erase(m);
    for (const std::string& m : p.vision_models) candidates.erase(m);
  }
  for (std::string_view id : {kSlotChat, kSlotVision, kSlotSearch}) {
    Binding b = BindSlot(view, id).first;
    if (!b.model.empty() && CredentialDomain(b.base) == domain) candidates.erase(b.model);
  }
  std::vector<std::string> out;
  for (const std::string& name : list)
    if (candidates.contains(name)) out.push_back(name);
  return out;
}

void SeedPlatformModels(AIConfig& cfg) {
  if (!cfg.slots) return;
  std::vector<const AISlot*> seeds = {&cfg.slots->chat};
  if (cfg.slots->vision.mode == kModeOwn) seeds.push_back(&cfg.slots->vision);
  for (const AISlot* slot : seeds) {
    // A domain with a stored set, even an empty one, is not seeded again, so names taken off the
    // list do not return.
    if (PlatformSet(cfg, slot->base) != nullptr) continue;
    if (slot->model.empty() && slot->extra_models.empty()) continue;
    // Starting from the built-in names keeps them visible; passing the slot's names alone would
    // make SetPlatformModelList record the others as hidden.
    std::vector<std::string> names = cfg.PlatformModelList(slot->base);
    names.insert(names.end(), slot->extra_models.begin(), slot->extra_models.end());
    names.push_back(slot->model);
    cfg.SetPlatformModelList(slot->base, names);
  }
}

}  // namespace internal

// Built-in names come first, then stored additions, and hidden names are dropped from both. With
// gpt-4o-mini and text-embedding-3-small hidden and my-model added, the openai list is gpt-4o,
// my-model.
std::vector<std::string> AIConfig::PlatformModelList(std::string_view base) const {
  const PlatformModelSet* found = internal::PlatformSet(*this, base);
  const PlatformModelSet set = found ? *found : PlatformModelSet{};
  std::vector<std::string> out;
  auto add = [&](std::string_view name) {
    std::string t = Trim(name);
    if (!t.empty() && !Contains(out, t) && !Contains(set.hidden, t)) out.push_back(t);
  };
  for (const std::string& n : internal::BuiltinNamesForBase(base)) add(n);
  for (const std::string& n : set.models) add(n);
  return out;
}

std::vector<std::string> AIConfig::ChatPickableModels(std::string_view base) const {
  std::vector<std::string> list = PlatformModelList(base);
  std::vector<std::string> breakers = internal::ChatBreakerNames(*this, base, list);
  std::erase_if(list, [&](const std::string& n) { return Contains(breakers, n); });
  return list;
}

// Stores differences, so built-in names come back in preset order whatever their place in names.
// An empty names vector hides the built-in names altogether.
void AIConfig::SetPlatformModelList(std::string_view base, const std::vector<std::string>& names) {
  std::string domain = CredentialDomain(base);
  if (domain.empty()) return;
  PlatformModelSet set{.domain = domain, .base = Trim(base), .models = {}, .hidden = {}};
  std::vector<std::string> builtin = internal::BuiltinNamesForBase(base);
  std::vector<std::string> seen;
  for (const std::string& name : names) {
    std::string t = Trim(name);
    if (t.empty() || Contains(seen, t)) continue;
    seen.push_back(t);
    if (!Contains(builtin, t)) set.models.push_back(t);
  }
  for (const std::string& b : builtin)
    if (!Contains(seen, b)) set.hidden.push_back(b);
  for (PlatformModelSet& s : platform_models) {
    // Replacing in place keeps one set per domain, which PlatformSet relies on because it stops at
    // the first match.
    if (s.domain == domain) {
      s = std::move(set);
      return;
    }
  }
  platform_models.push_back(std::move(set));
}

void AIConfig::AddPlatformModels(std::string_view base, const std::vector<std::string>& names) {
  std::vector<std::string> added;
  for (const std::string& n : names)
    if (std::string t = Trim(n); !t.empty()) added.push_back(t);
  // Returning here avoids storing an unchanged list as a set, which would block later seeding.
  if (added.empty() || CredentialDomain(base).empty()) return;
  // Hidden names are absent from this list and stay hidden unless names brings them back.
  std::vector<std::string> list = PlatformModelList(base);
  list.insert(list.end(), added.begin(), added.end());
  SetPlatformModelList(base, list);
}

void SyncSlotExtraModels(AIConfig& cfg) {
  if (!cfg.slots) return;
  for (AISlot* slot : {&cfg.slots->chat, &cfg.slots->vision}) {
    if (slot == &cfg.slots->vision && slot->mode != kModeOwn) {
      slot->extra_models.clear();
      continue;
    }
    if (CredentialDomain(slot->base).empty()) continue;
    std::vector<std::string> extra = cfg.ChatPickableModels(slot->base);
    // The slot's own model is kept apart: with gpt-4o chosen, the extras for openai are just
    // gpt-4o-mini.
    std::erase(extra, slot->model);
    slot->extra_models = std::move(extra);
  }
}

}  // namespace tolv::aiconfig
