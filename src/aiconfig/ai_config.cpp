// The ai_config.yml file: decoding, encoding with keys sealed, load and save.
#include "aiconfig/ai_config.h"

#include "aiconfig/secret_forms.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/yaml_util.h"
#include "secrets/secrets.h"

namespace tolv::aiconfig {
namespace {

// The file is written with four spaces per level.
constexpr int kYamlIndent = 4;

// Decoding helpers: a value of the wrong shape throws, which makes the whole file undecodable.
std::string Str(const YAML::Node& n) {
  // A missing key and an explicit null both read as "". Other scalars are taken as their text, so
  // an unquoted 12 becomes "12", while a list or mapping throws.
  if (!n || n.IsNull()) return "";
  if (!n.IsScalar()) throw YAML::Exception(n.Mark(), "expected a string");
  return n.as<std::string>();
}

std::vector<std::string> StrList(const YAML::Node& n) {
  std::vector<std::string> out;
  if (!n || n.IsNull()) return out;
  // A lone scalar is not accepted as a list of one. Null entries inside a list are kept as empty
  // strings.
  if (!n.IsSequence()) throw YAML::Exception(n.Mark(), "expected a list");
  for (const YAML::Node& e : n) out.push_back(Str(e));
  return out;
}

template <typename F>
void ForEachMap(const YAML::Node& n, F&& f) {
  if (!n || n.IsNull()) return;
  if (!n.IsSequence()) throw YAML::Exception(n.Mark(), "expected a list");
  for (const YAML::Node& e : n) {
    // A null entry, such as a bare "-", is passed on too. Its lookups find nothing, so it becomes
    // a record with empty fields.
    if (!e.IsMap() && !e.IsNull()) throw YAML::Exception(e.Mark(), "expected a mapping");
    f(e);
  }
}

// The mode is kept as written, without a check against the known modes. A missing slot gives the
// default one, whose fields are all empty.
AISlot DecodeSlot(const YAML::Node& n) {
  AISlot s;
  if (!n || n.IsNull()) return s;
  if (!n.IsMap()) throw YAML::Exception(n.Mark(), "expected a mapping");
  s.mode = Str(n["mode"]);
  s.provider = Str(n["provider"]);
  s.base = Str(n["base"]);
  s.key_id = Str(n["key_id"]);
  s.model = Str(n["model"]);
  s.extra_models = StrList(n["extra_models"]);
  return s;
}

// Leaving out an empty value loses nothing, because Str reads a missing key back as "".
void PutIf(YAML::Node& n, const char* key, const std::string& v) {
  if (!v.empty()) n[key] = v;
}

void PutIf(YAML::Node& n, const char* key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  YAML::Node seq(YAML::NodeType::Sequence);
  for (const std::string& s : v) seq.push_back(s);
  n[key] = seq;
}

YAML::Node EncodeSlot(const AISlot& s) {
  YAML::Node n(YAML::NodeType::Map);
  PutIf(n, "mode", s.mode);
  PutIf(n, "provider", s.provider);
  PutIf(n, "base", s.base);
  PutIf(n, "key_id", s.key_id);
  PutIf(n, "model", s.model);
  PutIf(n, "extra_models", s.extra_models);
  return n;
}

// Opens one stored secret of a freshly decoded record: an "enc:" text that does not open is
// locked under `name`; a plain or older-form text marks the file for rewriting.
void OpenStored(AIConfig& cfg, const std::string& name, std::string& field, bool& rewrite) {
  if (field.empty()) return;
  // Keep the stored text, since both the lock entry and the prefix tests need it after the field
  // has changed.
  std::string stored = field;
  std::string plain = DecryptSecret(stored);
  // An empty result is the only sign that a sealed text did not open. The original text is kept so
  // that a later save can write it back instead of losing the key.
  if (stored.starts_with("enc:") && plain.empty()) {
    cfg.locked_secrets[name] = stored;
    field.clear();
    return;
  }
  field = plain;
  // Even an "enc:" text that opened counts as older unless it carries the v2 mark, and the next
  // save seals it anew.
  if (!stored.starts_with("enc:v2:")) rewrite = true;
}

// Seals `plain` for the file, or writes back the locked text while the field is empty.
Result<std::string> StoredForm(const AIConfig& cfg, const std::string& name,
                               const std::string& plain) {
  auto locked = cfg.locked_secrets.find(name);
  // A newly entered key is not empty, so it takes precedence over the locked text and replaces it
  // in the file.
  if (plain.empty() && locked != cfg.locked_secrets.end()) return locked->second;
  return secrets::SealLocalSecret(plain, kKeyPurpose);
}

}  // namespace

namespace internal {

// Secrets stay exactly as stored here; opening them is left to LoadAIConfig.
Result<AIConfig> DecodeAIConfig(std::string_view text) {
  YAML::Node root = TOLV_TRY(base::ParseYaml(text));
  AIConfig cfg;
  // An empty file is a valid, empty record and not an error, so LoadAIConfig does not swap it for
  // the default.
  if (!root || root.IsNull()) return cfg;
  if (!root.IsMap()) return Failf("ai configuration: not a mapping");
  // The helpers report a wrong shape by throwing. The catch below turns that into an error result,
  // and the partly filled record is dropped.
  try {
    ForEachMap(root["keys"], [&](const YAML::Node& e) {
      cfg.keys.push_back({Str(e["id"]), Str(e["base"]), Str(e["key"])});
    });
    // Whether `slots` is set tells the two forms apart. An empty mapping still sets it, with five
    // empty slots, while a missing or null value leaves it unset and makes LoadAIConfig convert
    // the record.
    if (YAML::Node s = root["slots"]; s && !s.IsNull()) {
      if (!s.IsMap()) return Failf("ai configuration: slots is not a mapping");
      cfg.slots = AISlots{};
      // Get returns null only for unknown ids, so walking kAllSlots makes the dereference valid.
      // Other names under "slots" are ignored.
      for (std::string_view id : kAllSlots) *cfg.slots->Get(id) = DecodeSlot(s[std::string(id)]);
    }
    ForEachMap(root["platform_models"], [&](const YAML::Node& e) {
      cfg.platform_models.push_back(
          {Str(e["domain"]), Str(e["base"]), StrList(e["models"]), StrList(e["hidden"])});
    });
    cfg.api_base = Str(root["api_base"]);
    cfg.api_key = Str(root["api_key"]);
    cfg.model = Str(root["model"]);
    cfg.provider = Str(root["provider"]);
    cfg.vision_api_base = Str(root["vision_api_base"]);
    cfg.vision_api_key = Str(root["vision_api_key"]);
    cfg.vision_model = Str(root["vision_model"]);
    cfg.vision_provider = Str(root["vision_provider"]);
    cfg.extra_models = StrList(root["extra_models"]);
    cfg.vision_extra_models = StrList(root["vision_extra_models"]);
    cfg.embedding_model = Str(root["embedding_model"]);
    cfg.rerank_model = Str(root["rerank_model"]);
    // Three states are kept: unset, true and false. A value that is not a boolean throws and makes
    // the whole file undecodable.
    if (YAML::Node o = root["image_ocr"]; o && !o.IsNull()) cfg.image_ocr = o.as<bool>();
  } catch (const YAML::Exception& e) {
    return Failf("ai configuration: {}", e.what());
  }
  return cfg;
}

}  // namespace internal

// Key fields are written just as they stand and locked_secrets is left out, so the caller must
// seal keys and put locked texts back first, as SaveAIConfig does.
std::string EncodeAIConfig(const AIConfig& cfg) {
  YAML::Node root(YAML::NodeType::Map);
  if (!cfg.keys.empty()) {
    YAML::Node keys(YAML::NodeType::Sequence);
    for (const AIKey& k : cfg.keys) {
      YAML::Node e(YAML::NodeType::Map);
      e["id"] = k.id;
      e["base"] = k.base;
      e["key"] = k.key;
      keys.push_back(e);
    }
    root["keys"] = keys;
  }
  if (cfg.slots) {
    YAML::Node slots(YAML::NodeType::Map);
    for (std::string_view id : kAllSlots) {
      const AISlot& s = *cfg.slots->Get(id);
      // The chat slot is written even when empty; the other four appear only when they hold
      // something.
      if (id == kSlotChat || !s.Empty()) slots[std::string(id)] = EncodeSlot(s);
    }
    root["slots"] = slots;
  }
  if (!cfg.platform_models.empty()) {
    YAML::Node sets(YAML::NodeType::Sequence);
    for (const PlatformModelSet& p : cfg.platform_models) {
      YAML::Node e(YAML::NodeType::Map);
      e["domain"] = p.domain;
      PutIf(e, "base", p.base);
      PutIf(e, "models", p.models);
      PutIf(e, "hidden", p.hidden);
      sets.push_back(e);
    }
    root["platform_models"] = sets;
  }
  // Fields set without PutIf appear in the file even when they are empty.
  root["api_base"] = cfg.api_base;
  root["api_key"] = cfg.api_key;
  root["model"] = cfg.model;
  PutIf(root, "provider", cfg.provider);
  root["vision_api_base"] = cfg.vision_api_base;
  root["vision_api_key"] = cfg.vision_api_key;
  root["vision_model"] = cfg.vision_model;
  PutIf(root, "vision_provider", cfg.vision_provider);
  PutIf(root, "extra_models", cfg.extra_models);
  PutIf(root, "vision_extra_models", cfg.vision_extra_models);
  root["embedding_model"] = cfg.embedding_model;
  root["rerank_model"] = cfg.rerank_model;
  if (cfg.image_ocr) root["image_ocr"] = *cfg.image_ocr;
  return base::DumpYaml(root, kYamlIndent);
}

AIConfig DefaultAIConfig() {
  // The result is dereferenced unchecked, so the presets must keep an entry with this id.
  const ProviderPreset& openai = *PresetByID("openai");
  AIConfig cfg;
  cfg.api_base = openai.base;
  cfg.provider = openai.id;
  cfg.model = openai.DefaultChatModel();
  cfg.embedding_model = openai.embed_model;
  return cfg;
}

Result<AIConfig> LoadAIConfig(const std::string& path) {
  Result<std::string> text = base::ReadPrivateFile(path);
  if (!text) {
    if (Is(text.error(), base::kErrNotExist)) return DefaultAIConfig();
    return Fail(text.error());
  }
  Result<AIConfig> decoded = internal::DecodeAIConfig(*text);
  // The undecodable file stays on disk for now, but a later save to the same path replaces it.
  if (!decoded) return DefaultAIConfig();
  AIConfig cfg = std::move(*decoded);

  bool rewrite = false;
  // These lock names must match the ones SaveAIConfig passes to StoredForm, or a locked key would
  // not be found again and its text would be lost on save.
  for (AIKey& k : cfg.keys) OpenStored(cfg, "key:" + k.id, k.key, rewrite);
  OpenStored(cfg, "api_key", cfg.api_key, rewrite);
  OpenStored(cfg, "vision_api_key", cfg.vision_api_key, rewrite);

  if (!cfg.slots) {
    // A locked key of the older form stays locked under the key id it moves to.
    std::string locked_chat, locked_vision;
    // The sealed text is put into the plain field for a moment, so that the conversion carries it
    // into a key entry like any other key. If api_key moves to entry k1, the loop below finds the
    // text there, locks it as "key:k1" and empties the entry.
    if (auto it = cfg.locked_secrets.find("api_key"); it != cfg.locked_secrets.end())
      cfg.api_key = locked_chat = it->second;
    if (auto it = cfg.locked_secrets.find("vision_api_key"); it != cfg.locked_secrets.end())
      cfg.vision_api_key = locked_vision = it->second;
    cfg = NormalizeAIConfig(cfg);
    for (AIKey& k : cfg.keys) {
      // The test for an empty key matters: locked_chat or locked_vision is empty when nothing was
      // locked, and an entry without a key would otherwise match it and be recorded as locked.
      if (k.key.empty() || (k.key != locked_chat && k.key != locked_vision)) continue;
      cfg.locked_secrets["key:" + k.id] = k.key;
      k.key.clear();
    }
    // Left in place, the sealed text would pass for a usable key and be sealed a second time on
    // save.
    if (!locked_chat.empty()) cfg.api_key.clear();
    if (!locked_vision.empty()) cfg.vision_api_key.clear();
  }
  cfg = NormalizeAIConfig(cfg);
  // The older fields are filled from the slots, so this has to follow the normalisation.
  internal::HydrateLegacy(cfg);
  if (rewrite) {
    // The record passed on holds opened keys together with the locked texts, so this save seals
    // the former and writes the latter back unchanged.
    if (Status st = SaveAIConfig(path, cfg); !st) return Fail(st.error());
  }
  return cfg;
}

Status SaveAIConfig(const std::string& path, const AIConfig& cfg) {
  TOLV_TRY(base::EnsurePrivateDir(base::DirName(path)));
  // Normalising and mirroring come before sealing, because the mirror takes its keys from the
  // record. With sealed keys in it, the mirror fields would be sealed twice.
  AIConfig out = NormalizeAIConfig(cfg);
  internal::HydrateLegacy(out);
  std::vector<AIKey> keys = out.keys;  // sealed copies; the caller's list stays plain
  // Any sealing error returns from here or the next two lines, before the file is touched.
  for (AIKey& k : keys) k.key = TOLV_TRY(StoredForm(out, "key:" + k.id, k.key));
  // The mirror keys are sealed separately from the key list, each under its own lock name.
  out.api_key = TOLV_TRY(StoredForm(out, "api_key", out.api_key));
  out.vision_api_key = TOLV_TRY(StoredForm(out, "vision_api_key", out.vision_api_key));
  out.keys = std::move(keys);
  return base::WritePrivateFile(path, EncodeAIConfig(out));  // mode 0600
}

}  // namespace tolv::aiconfig
