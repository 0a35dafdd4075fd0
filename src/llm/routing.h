// Chat routing and the model picker: the text or vision route of a chat turn, the turn's
// client with its thinking switch, the picker's entries and the check of a pinned choice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "aiconfig/ai_config.h"
#include "base/json_util.h"
#include "llm/client.h"

namespace tolv::llm {

struct ChatRoute {
  std::string base;
  std::string key;
  std::string model;
  bool vision = false;
  aiconfig::AIConfig config;
};

// The route of a turn: the vision slot when the turn has images or the pinned model is a
// vision model and the vision slot binds, else the chat slot (kErrNoChatModel without a key).
Result<ChatRoute> ResolveChatRoute(bool has_images, std::string_view pinned);

struct RoutedClient {
  Client client;
  std::string model;
};
// The turn's client: DeepSeek thinking "enabled"/"disabled" on the text route of the deepseek
// provider, the plain client otherwise.
Result<RoutedClient> ChatClientFor(bool has_images, bool deep_thinking, std::string_view pinned);

// One picker entry.
struct ChatModelOption {
  std::string id;
  std::string label;
  bool thinking = false;
  std::string platform;
  std::string domain;
  std::string key_fp;
  // {id, label, thinking, platform?, domain?, key_fp?}; empty members are left out.
  base::Json ToJson() const;
};
// Every model the user may pin: the chat side first, then the vision side, each model once.
Result<std::vector<ChatModelOption>> ChatModelOptions();
// The pinned model when the picker offers it; "" for automatic routing (blank, "auto", or a
// model no longer offered, which logs one WARN line).
std::string ResolveChatModelChoice(std::string_view pinned);
// Ok when the vision slot binds, else kErrNoVisionModel; a load error unchanged.
Status EnsureVisionCapable();

// What the picker shows of a key: "…" and its last four characters, for keys of at least 16
// characters; "" for shorter keys, which a few shown characters would give away.
std::string KeyFingerprint(std::string_view key);

}  // namespace tolv::llm
