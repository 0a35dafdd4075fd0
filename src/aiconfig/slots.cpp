// Slot resolution, stored keys and the capability questions of AIConfig.
#include <algorithm>

#include "aiconfig/ai_config.h"

namespace tolv::aiconfig {
namespace {

using internal::Trim;

// The slot whose endpoint `id` inherits; "" for chat and unknown ids.
std::string_view ParentOf(std::string_view id) {
  // The chain is rerank, embed, chat, and it ends there, which bounds the recursion in
  // SlotEndpoint and ParentModel.
  if (id == kSlotVision || id == kSlotSearch || id == kSlotEmbed) return kSlotChat;
  if (id == kSlotRerank) return kSlotEmbed;
  return "";
}

// Null for an unknown id and also for a record without slots. The pointer aims into `cfg`, so
// `cfg` has to outlive it.
const AISlot* SlotOf(const AIConfig& cfg, std::string_view id) {
  return cfg.slots ? cfg.slots->Get(id) : nullptr;
}

// The record itself when it is in slot form, else its normalised copy.
AIConfig View(const AIConfig& cfg) { return cfg.slots ? cfg : NormalizeAIConfig(cfg); }

}  // namespace

// A slot that holds nothing but a mode, such as "off", is not empty.
bool AISlot::Empty() const {
  return mode.empty() && provider.empty() && base.empty() && key_id.empty() && model.empty() &&
         extra_models.empty();
}

const AISlot* AISlots::Get(std::string_view id) const {
  // The cast lets both overloads share one lookup; the other overload takes addresses and writes
  // nothing.
  return const_cast<AISlots*>(this)->Get(id);
}

AISlot* AISlots::Get(std::string_view id) {
  if (id == kSlotChat) return &chat;
  if (id == kSlotVision) return &vision;
  if (id == kSlotSearch) return &search;
  if (id == kSlotEmbed) return &embed;
  if (id == kSlotRerank) return &rerank;
  return nullptr;
}

namespace internal {

// A non-blank base decides alone and `provider` is then ignored: an OpenAI base stored with
// "deepseek" gives "openai". With a blank base the stored name counts if a preset has it, else the
// answer is "custom".
std::string ProviderFor(std::string_view base, std::string_view provider) {
  if (!Trim(base).empty()) {
    std::optional<ProviderPreset> p = PresetByBase(base);
    return p ? p->id : "custom";
  }
  std::string id = Trim(provider);
  if (id != "custom" && PresetByID(id) != nullptr) return id;
  return "custom";
}

Capability CapsOf(std::string_view id) {
  const ProviderPreset* p = PresetByID(Trim(id));
  return p ? p->caps : Capability{};
}

// Climbs to the nearest slot in own mode, or to chat, whose mode is not consulted. An off slot
// therefore still yields its parent's endpoint, and `from` names the slot that supplied it. A
// key_id without a matching entry leaves the key empty.
Endpoint SlotEndpoint(const AIConfig& cfg, std::string_view id) {
  const AISlot* slot = SlotOf(cfg, id);
  if (slot == nullptr) return {"", "", "custom", std::string(id)};
  if (id != kSlotChat && slot->mode != kModeOwn) return SlotEndpoint(cfg, ParentOf(id));
  Endpoint ep{.base = slot->base, .key = "", .provider = "", .from = std::string(id)};
  if (!slot->key_id.empty()) {
    auto it = std::find_if(cfg.keys.begin(), cfg.keys.end(),
                           [&](const AIKey& k) { return k.id == slot->key_id; });
    if (it != cfg.keys.end()) ep.key = it->key;
  }
  ep.provider = ProviderFor(ep.base, slot->provider);
  return ep;
}

// Takes the nearest model above `id`, but stops at an own-mode ancestor without one, because
// models further up belong to a different endpoint.
std::string ParentModel(const AIConfig& cfg, std::string_view id) {
  std::string_view parent = ParentOf(id);
  if (parent.empty()) return "";
  const AISlot* p = SlotOf(cfg, parent);
  if (p == nullptr) return "";
  if (!p->model.empty()) return p->model;
  if (p->mode == kModeOwn) return "";
  return ParentModel(cfg, parent);
}

// The flag says whether the slot can be used. The binding is filled as far as possible even when
// it is false, so callers can still see the provider and model that were refused.
std::pair<Binding, bool> BindSlot(const AIConfig& cfg, std::string_view id) {
  Binding b;
  b.slot = std::string(id);
  const AISlot* slot = SlotOf(cfg, id);
  if (slot == nullptr) return {b, false};
  Endpoint ep = SlotEndpoint(cfg, id);
  b.from = ep.from;
  b.mode = slot->mode;
  b.base = ep.base;
  b.key = ep.key;
  b.provider = ep.provider;
  b.inherited = b.from != b.slot;
  if (id == kSlotChat) {
    b.mode = std::string(kModeOwn);
    b.model = slot->model;
    return {b, !b.key.empty() && !b.model.empty()};
  }
  // Leaves before a model is chosen: an off slot reports its endpoint with an empty model.
  if (slot->mode == kModeOff) return {b, false};

  const ProviderPreset* found = PresetByID(Trim(b.provider));
  const ProviderPreset preset = found ? *found : ProviderPreset{};
  b.model = slot->model;
  // Inheriting vision and search slots ignore a model of their own. Embed and rerank get none from
  // the parent, so they stay unusable until one is set.
  if ((id == kSlotVision || id == kSlotSearch) && b.inherited) b.model = ParentModel(cfg, id);
  if (id == kSlotSearch) {
    b.search = preset.search;
    // Some presets search through a dedicated model, so "gpt-4o-mini" becomes "gpt-5-search-api".
    // An empty model stays empty and keeps the slot unusable.
    if (!b.model.empty() && preset.search.style == "model" && !preset.search.model.empty())
      b.model = preset.search.model;
  }
  // A chat model that cannot see images gives way to the preset's first vision model:
  // "gpt-4o-mini" becomes "gpt-4o". A slot with its own endpoint keeps its model as written.
  if (id == kSlotVision && b.inherited && !preset.vision_models.empty() &&
      !preset.ServesVision(b.model))
    b.model = preset.vision_models.front();

  bool usable = !b.key.empty() && !b.model.empty();
  // Rerank and search need the capability even on an own endpoint, whereas vision needs it only
  // when inherited. Embed has no capability check.
  if (usable && id == kSlotRerank) {
    std::optional<ProviderPreset> p = PresetByBase(b.base);
    usable = p && p->caps.rerank;
  } else if (usable && id == kSlotSearch) {
    usable = found != nullptr && found->caps.search;
  } else if (usable && id == kSlotVision) {
    usable = !b.inherited || (found != nullptr && found->caps.vision);
  }
  return {b, usable};
}

std::string FreeKeyID(const AIConfig& cfg) {
  // Picks the lowest free number: with k1 and k3 stored the result is k2. An id can thus return
  // after its entry is removed.
  for (int n = 1;; ++n) {
    std::string id = "k" + std::to_string(n);
    if (std::none_of(cfg.keys.begin(), cfg.keys.end(), [&](const AIKey& k) { return k.id == id; }))
      return id;
  }
}

}  // namespace internal

bool AIConfig::HasStoredKey(std::string_view id) const {
  auto it = std::find_if(keys.begin(), keys.end(), [&](const AIKey& k) { return k.id == id; });
  if (it == keys.end()) return false;
  // A key that could not be opened has empty text but is listed in locked_secrets, for example as
  // "key:k1", and still counts as stored.
  return !it->key.empty() || locked_secrets.contains("key:" + std::string(id));
}

bool AIConfig::HasUnavailableSecrets() const { return !locked_secrets.empty(); }

std::pair<Binding, bool> AIConfig::Bind(std::string_view id) const {
  if (slots) return internal::BindSlot(*this, id);
  return internal::BindSlot(NormalizeAIConfig(*this), id);
}

// Two passes let an exact base later in the list win over an earlier entry that shares only the
// credential domain. Entries with empty text are skipped in both.
std::string AIConfig::KeyFor(std::string_view base) const {
  std::string norm = NormalizeBase(base);
  if (norm.empty()) return "";
  for (const AIKey& k : keys)
    if (!k.key.empty() && NormalizeBase(k.base) == norm) return k.key;
  std::string domain = CredentialDomain(base);
  for (const AIKey& k : keys)
    if (!k.key.empty() && CredentialDomain(k.base) == domain) return k.key;
  return "";
}

// Tries the entry named by `id`, then one with the same normalised base, then appends. The
// returned id may differ from the one passed in, so callers must store the result. An empty key
// changes nothing and returns "".
std::string AIConfig::UpsertKey(std::string_view id, std::string_view base, std::string_view key) {
  std::string trimmed = Trim(base);
  if (key.empty()) return "";
  if (!id.empty()) {
    auto it = std::find_if(keys.begin(), keys.end(), [&](const AIKey& k) { return k.id == id; });
    // The domain check keeps an id from carrying its entry over to another service; on a mismatch
    // the search goes on by base.
    if (it != keys.end() && CredentialDomain(it->base) == CredentialDomain(trimmed)) {
      it->base = trimmed;
      it->key = std::string(key);
      return it->id;
    }
  }
  std::string norm = NormalizeBase(trimmed);
  for (AIKey& k : keys) {
    if (NormalizeBase(k.base) == norm) {
      k.key = std::string(key);
      return k.id;
    }
  }
  // Chosen before the trimming below, so the new entry cannot take the id of the one about to be
  // dropped.
  std::string new_id = internal::FreeKeyID(*this);
  keys.push_back({new_id, trimmed, std::string(key)});
  // Entries leave from the front, in insertion order, and the new one at the back stays.
  if (keys.size() > kMaxKeys)
    keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys.size() - kMaxKeys));
  return new_id;
}

std::vector<std::string> AIConfig::SlotExtraModels(std::string_view id) const {
  AIConfig view = View(*this);
  const AISlot* slot = SlotOf(view, id);
  return slot ? slot->extra_models : std::vector<std::string>{};
}

SlotCreds AIConfig::VisionCreds() const {
  auto [b, ok] = Bind(kSlotVision);
  if (!ok) return {};
  return {.base = b.base, .key = b.key, .model = b.model, .search = {}, .ok = true};
}

SlotCreds AIConfig::SearchCreds() const {
  auto [b, ok] = Bind(kSlotSearch);
  if (!ok) return {};
  return {.base = b.base, .key = b.key, .model = b.model, .search = b.search, .ok = true};
}

// Looks at the endpoint alone, so it answers even when the embed slot is off or has no model.
std::pair<std::string, std::string> AIConfig::EmbedCreds() const {
  internal::Endpoint ep = internal::SlotEndpoint(View(*this), kSlotEmbed);
  return {ep.base, ep.key};
}

std::string AIConfig::EmbedProviderID() const {
  std::optional<ProviderPreset> p = PresetByBase(EmbedCreds().first);
  return p ? p->id : "custom";
}

int AIConfig::EmbedBatchMax() const {
  std::optional<ProviderPreset> p = PresetByBase(EmbedCreds().first);
  return p ? p->embed_batch_max : 0;
}

// Joins model and normalised base, so another spelling of the same base keeps the identity, while
// a new model or endpoint changes it.
std::string AIConfig::EmbedIdentity() const {
  AIConfig view = View(*this);
  const AISlot* embed = SlotOf(view, kSlotEmbed);
  if (embed == nullptr || embed->model.empty()) return "";
  return embed->model + "@" + NormalizeBase(internal::SlotEndpoint(view, kSlotEmbed).base);
}

bool AIConfig::RerankAvailable() const {
  std::optional<ProviderPreset> p =
      PresetByBase(internal::SlotEndpoint(View(*this), kSlotRerank).base);
  return p && p->caps.rerank;
}

bool AIConfig::ImageOCREnabled() const { return image_ocr.value_or(true); }

bool AIConfig::VisionConfigured() const { return !vision_api_key.empty() && !vision_model.empty(); }

std::string AIConfig::VisionBase() const {
  if (!Trim(vision_api_base).empty()) return vision_api_base;
  // The dereference relies on the preset table holding "dashscope".
  return PresetByID("dashscope")->base;
}

std::string AIConfig::ProviderID() const { return internal::ProviderFor(api_base, provider); }

std::string AIConfig::VisionProviderID() const {
  // Mirrors VisionBase: a complete key and model with a blank base means the default endpoint,
  // whatever vision_provider says. An incomplete pair falls back to the stored name.
  if (Trim(vision_api_base).empty() && !vision_api_key.empty() && !vision_model.empty())
    return "dashscope";
  return internal::ProviderFor(vision_api_base, vision_provider);
}

}  // namespace tolv::aiconfig
