/*
 * Decides which base, key and model serve a chat request, and lists the models a user may pin.
 * ResolveChatRoute makes the choice and ChatClientFor turns it into a client. ChatModelOptions
 * builds the list, against which ResolveChatModelChoice checks a stored pin. Nothing is kept
 * between calls; the configuration is requested through LoadConfig each time.
 */
#include "llm/routing.h"

#include <algorithm>

#include "aiconfig/presets.h"
#include "base/text_format.h"
#include "llm/errors.h"
#include "llm/retry.h"
#include "logging/log.h"

namespace tolv::llm {
namespace {

constexpr std::string_view kNoteDeep = "深度推理";
constexpr std::string_view kNoteVision = "看图";
constexpr size_t kFingerprintMinChars = 16;

bool Contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Collects options in the order added and drops repeated ids. It holds references to the
// configuration and the vision binding, so both must outlive it.
class OptionList {
 public:
  OptionList(const aiconfig::AIConfig& cfg, bool vision_binds, const aiconfig::Binding& vision)
      : cfg_(cfg), vision_binds_(vision_binds), vision_(vision) {}

  void Add(const std::string& model, std::string note, const std::string& base) {
    // The first entry of an id wins. As the chat slot is added first, a model offered by both
    // slots keeps the chat slot's platform and key.
    if (model.empty() || std::any_of(out_.begin(), out_.end(),
                                     [&](const ChatModelOption& o) { return o.id == model; }))
      return;
    std::optional<aiconfig::ProviderPreset> preset = aiconfig::PresetByBase(base);
    // A model counts as able to see images if the platform's preset says so, or if it is the bound
    // vision model in the same credential domain. The second test covers platforms without a
    // preset.
    bool vision_capable =
        (preset && preset->ServesVision(model)) ||
        (vision_binds_ && model == vision_.model &&
         aiconfig::CredentialDomain(base) == aiconfig::CredentialDomain(vision_.base));
    // Notes are joined, so "深度推理" becomes "深度推理·看图". An option already added with the vision note
    // is not marked twice.
    if (vision_capable && note != kNoteVision)
      note = note.empty() ? std::string(kNoteVision) : note + "·" + std::string(kNoteVision);
    ChatModelOption o;
    o.id = model;
    o.label = note.empty() ? model : model + "（" + note + "）";
    o.thinking = ModelSupportsThinking(model);
    if (preset)
      o.platform = preset->label;
    else if (!base.empty())
      o.platform = HostOf(base);
    o.domain = aiconfig::CredentialDomain(base);
    o.key_fp = KeyFingerprint(cfg_.KeyFor(base));
    out_.push_back(std::move(o));
  }
  std::vector<ChatModelOption> Take() { return std::move(out_); }

 private:
  const aiconfig::AIConfig& cfg_;
  bool vision_binds_;
  const aiconfig::Binding& vision_;
  std::vector<ChatModelOption> out_;
};

std::string DeepNote(const std::string& model) {
  return model == "deepseek-v4-pro" ? std::string(kNoteDeep) : "";
}

}  // namespace

// Images or a pinned vision model lead to the vision slot if its credentials are usable; otherwise
// the chat slot serves, with the pin if there is one. A pin equal to the chat model never selects
// the vision slot by itself.
Result<ChatRoute> ResolveChatRoute(bool has_images, std::string_view pinned_view) {
  aiconfig::AIConfig cfg = TOLV_TRY(LoadConfig());
  std::string pinned(pinned_view);
  bool pinned_vision = false;
  if (!pinned.empty() && pinned != cfg.model) {
    auto [vb, binds] = cfg.Bind(aiconfig::kSlotVision);
    // A vision slot with its own binding accepts its pickable models as pins. An inherited one
    // accepts only its exact model, so other pins stay on the chat route.
    if (binds)
      pinned_vision = pinned == vb.model ||
                      (!vb.inherited && Contains(cfg.ChatPickableModels(vb.base), pinned));
  }
  aiconfig::SlotCreds vision = cfg.VisionCreds();
  if ((has_images || pinned_vision) && vision.ok) {
    ChatRoute r{vision.base, vision.key, vision.model, true, {}};
    if (pinned_vision) {
      std::optional<aiconfig::ProviderPreset> preset = aiconfig::PresetByBase(vision.base);
      // Without images any accepted pin may be used. With images it must be the bound model or one
      // the preset lists for vision; without a preset there is nothing to check against, so the
      // pin stands. Otherwise the bound vision model remains.
      if (!has_images || pinned == vision.model || !preset) {
        r.model = pinned;
      } else if (preset->ServesVision(pinned)) {
        r.model = pinned;
      } else {
        LOG_INFO("[llm] image model selection: requested={}, using_vision_binding={}, endpoint={}",
                 base::QuoteText(pinned), base::QuoteText(vision.model),
                 base::QuoteText(HostOf(vision.base)));
      }
    }
    r.config = std::move(cfg);
    return r;
  }
  if (cfg.api_key.empty()) return Fail(NoChatModelError());
  ChatRoute r{cfg.api_base, cfg.api_key, pinned.empty() ? cfg.model : pinned, false, {}};
  // Moved last, because base, key and model are read from cfg just above.
  r.config = std::move(cfg);
  return r;
}

Result<RoutedClient> ChatClientFor(bool has_images, bool deep_thinking, std::string_view pinned) {
  ChatRoute r = TOLV_TRY(ResolveChatRoute(has_images, pinned));
  std::string host = base::QuoteText(HostOf(r.base));
  if (r.vision) {
    LOG_INFO("[llm] route: group=vision, model={}, endpoint={}", base::QuoteText(r.model), host);
    return RoutedClient{ClientWith(r.base, r.key), r.model};
  }
  // Both the model and the platform must be DeepSeek. Only this branch uses deep_thinking, and it
  // states the mode even when disabled.
  if (IsDeepSeekModel(r.model) && r.config.ProviderID() == "deepseek") {
    std::string mode = deep_thinking ? "enabled" : "disabled";
    LOG_INFO("[llm] route: group=text, model={}, endpoint={}, thinking={}",
             base::QuoteText(r.model), host, mode);
    return RoutedClient{DeepseekClient(r.base, r.key, mode), r.model};
  }
  LOG_INFO("[llm] route: group=text, model={}, endpoint={}", base::QuoteText(r.model), host);
  return RoutedClient{ClientWith(r.base, r.key), r.model};
}

base::Json ChatModelOption::ToJson() const {
  base::Json j = base::Json::object();
  j["id"] = id;
  j["label"] = label;
  j["thinking"] = thinking;
  if (!platform.empty()) j["platform"] = platform;
  if (!domain.empty()) j["domain"] = domain;
  if (!key_fp.empty()) j["key_fp"] = key_fp;
  return j;
}

Result<std::vector<ChatModelOption>> ChatModelOptions() {
  aiconfig::AIConfig cfg = TOLV_TRY(LoadConfig());
  auto [vision, vision_binds] = cfg.Bind(aiconfig::kSlotVision);
  auto [chat, chat_binds] = cfg.Bind(aiconfig::kSlotChat);
  (void)chat_binds;  // a chat slot with a key is offered even without a model
  // Chat models come before vision models, which sets both the display order and the winner among
  // duplicates.
  OptionList list(cfg, vision_binds, vision);
  if (!chat.key.empty()) {
    list.Add(chat.model, DeepNote(chat.model), chat.base);
    for (const std::string& m : cfg.ChatPickableModels(chat.base))
      list.Add(m, DeepNote(m), chat.base);
  }
  if (vision_binds) {
    list.Add(vision.model, std::string(kNoteVision), vision.base);
    for (const std::string& m : cfg.ChatPickableModels(vision.base))
      list.Add(m, DeepNote(m), vision.base);
  }
  return list.Take();
}

// Returns the pin only if it is still offered. Blank text, "auto", an unknown model or a failed
// load of the options gives "", which means automatic routing.
std::string ResolveChatModelChoice(std::string_view pinned) {
  std::string p(pinned);
  // For blank text find_first_not_of gives npos and everything is erased; the next line then
  // computes npos + 1 = 0 and erases nothing.
  p.erase(0, p.find_first_not_of(" \t\r\n"));
  p.erase(p.find_last_not_of(" \t\r\n") + 1);
  if (p.empty() || p == "auto") return "";
  auto options = ChatModelOptions();
  if (!options) return "";
  for (const ChatModelOption& o : *options)
    if (o.id == p) return p;
  LOG_WARN("[llm] pinned model {} not among configured options; falling back to auto routing",
           base::QuoteText(p));
  return "";
}

Status EnsureVisionCapable() {
  aiconfig::AIConfig cfg = TOLV_TRY(LoadConfig());
  if (!cfg.Bind(aiconfig::kSlotVision).second) return Fail(NoVisionModelError());
  return Ok();
}

// Shows the last four characters so that keys can be told apart. Keys under 16 characters give "",
// since four would reveal too much of them. "abcdefghijklmnop" has exactly 16 and gives "…mnop".
std::string KeyFingerprint(std::string_view key) {
  if (CountChars(key) < kFingerprintMinChars) return "";
  size_t i = key.size();
  for (int chars = 0; i > 0 && chars < 4;) {
    --i;
    // Counts only first bytes, so the cut lands at the start of a character.
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) ++chars;
  }
  return "…" + std::string(key.substr(i));
}

}  // namespace tolv::llm
