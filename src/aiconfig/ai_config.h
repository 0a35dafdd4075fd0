// The global AI configuration: the record behind ai_config.yml, its five slots with their
// inheritance and binding, the stored keys and the per-domain model lists.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aiconfig/presets.h"
#include "base/error.h"

namespace tolv::aiconfig {

// Slot ids, and every walk over all slots goes in this order.
inline constexpr std::string_view kSlotChat = "chat";
inline constexpr std::string_view kSlotVision = "vision";
inline constexpr std::string_view kSlotSearch = "search";
inline constexpr std::string_view kSlotEmbed = "embed";
inline constexpr std::string_view kSlotRerank = "rerank";
inline constexpr std::array<std::string_view, 5> kAllSlots = {kSlotChat, kSlotVision, kSlotSearch,
                                                              kSlotEmbed, kSlotRerank};

// Slot modes: "own" (its own endpoint), "off", or anything else, which inherits.
inline constexpr std::string_view kModeOwn = "own";
inline constexpr std::string_view kModeOff = "off";

// The purpose every stored API key is sealed for.
inline constexpr std::string_view kKeyPurpose = "ai-api-key";
// Key ids are "k1", "k2", …; the key list keeps at most this many entries.
inline constexpr size_t kMaxKeys = 16;

// One stored API key: plain in memory, sealed in the file.
struct AIKey {
  std::string id;
  std::string base;
  std::string key;
};

struct AISlot {
  std::string mode;
  std::string provider;
  std::string base;
  std::string key_id;
  std::string model;
  std::vector<std::string> extra_models;

  bool Empty() const;
};

struct AISlots {
  AISlot chat;
  AISlot vision;
  AISlot search;
  AISlot embed;
  AISlot rerank;

  // The slot named `id`; null for anything but the five ids.
  const AISlot* Get(std::string_view id) const;
  AISlot* Get(std::string_view id);
};

// The model list of one credential domain, stored as its difference from the built-in names.
struct PlatformModelSet {
  std::string domain;
  std::string base;
  std::vector<std::string> models;  // added names, not built-in
  std::vector<std::string> hidden;  // built-in names the user removed
};

// A slot resolved to the endpoint that serves it.
struct Binding {
  std::string slot;  // as asked
  std::string from;  // the slot whose endpoint is used
  std::string mode;  // the slot's own mode; "own" for chat
  std::string base;
  std::string key;  // plain; "" when none or locked
  std::string model;
  std::string provider;  // preset id, "custom" when none matches
  bool inherited = false;
  WebSearchStyle search;  // search slot only
};

// A usable endpoint of one slot; `ok` false leaves the strings empty.
struct SlotCreds {
  std::string base;
  std::string key;
  std::string model;
  WebSearchStyle search;
  bool ok = false;
};

// The record of ai_config.yml. Fields are in file order and keep the file's names. Queries
// never change the record; a record without `slots` (the older form) is normalised on a
// private copy first.
struct AIConfig {
  // Stored texts that this load could not open, by secret name ("key:<id>", "api_key",
  // "vision_api_key"). Never written as such: a save writes a locked text back while its
  // field is still empty.
  std::map<std::string, std::string> locked_secrets;
  std::vector<AIKey> keys;
  std::optional<AISlots> slots;
  std::vector<PlatformModelSet> platform_models;
  // Mirror of the chat and an own vision slot in the older single-provider fields.
  std::string api_base;
  std::string api_key;
  std::string model;
  std::string provider;
  std::string vision_api_base;
  std::string vision_api_key;
  std::string vision_model;
  std::string vision_provider;
  std::vector<std::string> extra_models;
  std::vector<std::string> vision_extra_models;
  std::string embedding_model;
  std::string rerank_model;
  std::optional<bool> image_ocr;

  // Whether the key entry `id` holds a key, open or locked.
  bool HasStoredKey(std::string_view id) const;
  // Whether this load left any stored secret locked.
  bool HasUnavailableSecrets() const;

  // The resolved slot and whether it can be called (key, model and capability present).
  // An unknown id gives a Binding with only `slot` set and false.
  std::pair<Binding, bool> Bind(std::string_view id) const;
  // The plain key stored for `base` (same normalised base first, then same credential
  // domain); "" for a blank base or when none is stored.
  std::string KeyFor(std::string_view base) const;
  // Stores `key` for `base`, into the entry `id` when it is on the same credential domain,
  // else into the entry with the same base, else into a new entry (keeping the newest 16).
  // Returns the id used; an empty key changes nothing and gives "".
  std::string UpsertKey(std::string_view id, std::string_view base, std::string_view key);
  std::vector<std::string> SlotExtraModels(std::string_view id) const;
  SlotCreds VisionCreds() const;
  SlotCreds SearchCreds() const;
  // Base and key of the embed slot's endpoint; its mode is not consulted.
  std::pair<std::string, std::string> EmbedCreds() const;
  std::string EmbedProviderID() const;
  // The embedding batch limit of the embed endpoint's preset; 0 when not set.
  int EmbedBatchMax() const;
  // "<embed model>@<normalised base>", "" without an embed model: a change means the stored
  // document vectors came from another embedding setup.
  std::string EmbedIdentity() const;
  // Whether the rerank endpoint lies on a preset that can re-rank.
  bool RerankAvailable() const;

  // Questions about the mirror fields.
  bool ImageOCREnabled() const;
  bool VisionConfigured() const;
  std::string VisionBase() const;
  std::string ProviderID() const;
  std::string VisionProviderID() const;

  // The visible built-in names of the domain of `base`, then the added ones.
  std::vector<std::string> PlatformModelList(std::string_view base) const;
  // PlatformModelList without the names only good for embedding or re-ranking.
  std::vector<std::string> ChatPickableModels(std::string_view base) const;
  // Stores `names` as the list of the domain of `base` (nothing for an empty domain).
  void SetPlatformModelList(std::string_view base, const std::vector<std::string>& names);
  // Appends `names` to the list of the domain of `base`; blank names are ignored.
  void AddPlatformModels(std::string_view base, const std::vector<std::string>& names);
};

// The configuration used when there is no usable file: the older form on the "openai" preset.
AIConfig DefaultAIConfig();

// Reads the file at `path`. A missing or undecodable file gives the default and no error;
// any other read error gives an empty record and that error. Keys that cannot be opened are
// locked; plain or older-form keys make the load rewrite the file sealed (its error is
// returned with an empty record).
Result<AIConfig> LoadAIConfig(const std::string& path);
// Writes `cfg` normalised and mirrored, every key sealed, atomically with mode 0600 (missing
// folders 0700). On failure the file is unchanged.
Status SaveAIConfig(const std::string& path, const AIConfig& cfg);
// The YAML text a save writes for an already sealed record (tests, ClearAISecrets).
std::string EncodeAIConfig(const AIConfig& cfg);

// The record in slot form; a record of the older form is converted. `cfg` is not changed.
AIConfig NormalizeAIConfig(const AIConfig& cfg);
// Sets the extra models of the chat and vision slots from their domains' model lists.
void SyncSlotExtraModels(AIConfig& cfg);

// The built-in model names of a preset: chat, vision, embed, rerank, without repeats.
std::vector<std::string> BuiltinModelNames(const ProviderPreset& p);

namespace internal {
// The lower-case forms of the module, on records already in slot form where noted.
std::pair<Binding, bool> BindSlot(const AIConfig& cfg, std::string_view id);  // slot form
struct Endpoint {
  std::string base, key, provider, from;
};
Endpoint SlotEndpoint(const AIConfig& cfg, std::string_view id);  // slot form
std::string ParentModel(const AIConfig& cfg, std::string_view id);
std::string FreeKeyID(const AIConfig& cfg);
std::string ProviderFor(std::string_view base, std::string_view provider);
Capability CapsOf(std::string_view id);
std::vector<std::string> BuiltinNamesForBase(std::string_view base);
const PlatformModelSet* PlatformSet(const AIConfig& cfg, std::string_view base);
std::vector<std::string> ChatBreakerNames(const AIConfig& cfg, std::string_view base,
                                          const std::vector<std::string>& list);
void SeedPlatformModels(AIConfig& cfg);
AIConfig ResolveSlotKeyIDs(const AIConfig& cfg);
bool EmbedFromVision(const AIConfig& cfg);
void HydrateLegacy(AIConfig& cfg);
// Decodes the file text; an error for text that is not a configuration.
Result<AIConfig> DecodeAIConfig(std::string_view text);
}  // namespace internal

}  // namespace tolv::aiconfig
