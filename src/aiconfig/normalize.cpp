// Conversion of the older single-provider form into slots, and the mirror written back.
#include "aiconfig/ai_config.h"
#include "base/text_format.h"
#include "logging/log.h"

namespace tolv::aiconfig {
namespace {

using internal::Trim;

AISlot OwnEndpoint(std::string provider, std::string base, std::string key_id) {
  AISlot s;
  s.mode = std::string(kModeOwn);
  s.provider = std::move(provider);
  s.base = std::move(base);
  s.key_id = std::move(key_id);
  return s;
}

AIConfig ConvertOlderForm(const AIConfig& cfg) {
  AIConfig r = cfg;
  r.keys.clear();
  r.slots = AISlots{};
  std::string chat_key = r.UpsertKey("", cfg.api_base, cfg.api_key);
  std::string vision_base = cfg.VisionBase();
  std::string vision_key;
  if (!cfg.vision_api_key.empty()) {
    // One entry serves both when the key text matches and the bases differ at most in case or
    // trailing slashes; the same key on another host still gets its own entry, k2 beside k1.
    if (cfg.vision_api_key == cfg.api_key &&
        NormalizeBase(vision_base) == NormalizeBase(cfg.api_base)) {
      vision_key = chat_key;
    } else {
      // Appended as its own entry: the older form kept the two keys apart.
      vision_key = internal::FreeKeyID(r);
      r.keys.push_back({vision_key, vision_base, cfg.vision_api_key});
    }
  }
  AISlots& s = *r.slots;
  s.chat = OwnEndpoint(cfg.provider, cfg.api_base, chat_key);
  s.chat.model = cfg.model;
  s.chat.extra_models = cfg.extra_models;
  const std::string vision_provider = cfg.VisionProviderID();
  const AISlot vision_endpoint = OwnEndpoint(vision_provider, vision_base, vision_key);
  // A vision slot needs both a key and a model. Search takes the same endpoint and model if the
  // provider supports it, and otherwise stays empty.
  if (!cfg.vision_api_key.empty() && !cfg.vision_model.empty()) {
    s.vision = vision_endpoint;
    s.vision.model = cfg.vision_model;
    s.vision.extra_models = cfg.vision_extra_models;
    if (internal::CapsOf(vision_provider).search) {
      s.search = vision_endpoint;
      s.search.model = cfg.vision_model;
    }
  }
  if (internal::EmbedFromVision(cfg)) s.embed = vision_endpoint;
  s.embed.model = cfg.embedding_model;
  s.rerank.model = cfg.rerank_model;
  // Has to come last, as it reads the chat and vision slots filled above.
  internal::SeedPlatformModels(r);
  return r;
}

}  // namespace

// The presence of slots tells the two forms apart. Slot form is not converted again: blank key ids
// are filled and lists without a set are seeded.
AIConfig NormalizeAIConfig(const AIConfig& cfg) {
  if (!cfg.slots) return ConvertOlderForm(cfg);
  AIConfig r = internal::ResolveSlotKeyIDs(cfg);
  internal::SeedPlatformModels(r);
  return r;
}

namespace internal {

// Given a vision key and model, vision wins if it can embed or chat has no key; otherwise it is
// used just when chat cannot embed. OpenAI chat with a key beside DeepSeek vision gives false, a
// custom chat endpoint gives true.
bool EmbedFromVision(const AIConfig& cfg) {
  if (cfg.vision_api_key.empty() || cfg.vision_model.empty()) return false;
  if (CapsOf(cfg.VisionProviderID()).embed) return true;
  if (cfg.api_key.empty()) return true;
  return !CapsOf(ProviderFor(cfg.api_base, cfg.provider)).embed;
}

AIConfig ResolveSlotKeyIDs(const AIConfig& cfg) {
  if (!cfg.slots) return cfg;
  AIConfig r = cfg;
  for (std::string_view id : kAllSlots) {
    AISlot& slot = *r.slots->Get(id);
    std::string norm = NormalizeBase(slot.base);
    // An id already set is kept without a lookup. The chat slot is resolved whatever its mode, the
    // others when they are own.
    if (!slot.key_id.empty() || (id != kSlotChat && slot.mode != kModeOwn) || norm.empty())
      continue;
    // An exact base match is tried over the full list before a looser domain match. A chat slot at
    // /v1 with a key at /v9 on the same OpenAI host finds it in the second pass.
    for (const AIKey& k : r.keys) {
      // HasStoredKey also accepts locked keys, so the slot keeps its link on a machine that cannot
      // open them.
      if (r.HasStoredKey(k.id) && NormalizeBase(k.base) == norm) {
        slot.key_id = k.id;
        break;
      }
    }
    if (!slot.key_id.empty()) continue;
    std::string domain = CredentialDomain(slot.base);
    for (const AIKey& k : r.keys) {
      if (r.HasStoredKey(k.id) && CredentialDomain(k.base) == domain) {
        slot.key_id = k.id;
        break;
      }
    }
  }
  return r;
}

void HydrateLegacy(AIConfig& cfg) {
  if (!cfg.slots) return;
  const AISlots& s = *cfg.slots;
  cfg.api_base = s.chat.base;
  cfg.model = s.chat.model;
  cfg.provider = s.chat.provider;
  cfg.extra_models = s.chat.extra_models;
  cfg.api_key = SlotEndpoint(cfg, kSlotChat).key;
  const bool own_vision = s.vision.mode == kModeOwn;
  if (own_vision) {
    cfg.vision_api_base = s.vision.base;
    cfg.vision_model = s.vision.model;
    cfg.vision_provider = s.vision.provider;
    cfg.vision_extra_models = s.vision.extra_models;
    cfg.vision_api_key = SlotEndpoint(cfg, kSlotVision).key;
  } else {
    cfg.vision_api_base.clear();
    cfg.vision_model.clear();
    cfg.vision_provider.clear();
    cfg.vision_extra_models.clear();
    cfg.vision_api_key.clear();
  }
  cfg.embedding_model = s.embed.model;
  cfg.rerank_model = s.rerank.model;
  const std::string chat_base = NormalizeBase(s.chat.base);
  const std::string vision_base = NormalizeBase(s.vision.base);
  for (std::string_view id : {kSlotSearch, kSlotEmbed, kSlotRerank}) {
    const AISlot& slot = *s.Get(id);
    if (slot.mode != kModeOwn) continue;
    std::string norm = NormalizeBase(slot.base);
    // The flat form has room for two endpoints, chat and own vision; a base equal to neither is
    // reported, and the slot itself is left unchanged.
    if (norm == chat_base || (own_vision && norm == vision_base)) continue;
    LOG_WARN(
        "[config] slot {} is bound to {}, which the legacy mirror cannot express; an older "
        "binary would route it elsewhere",
        base::QuoteText(id), base::QuoteText(HostOfBase(slot.base)));
  }
}

}  // namespace internal

}  // namespace tolv::aiconfig
