// The built-in table of OpenAI-compatible AI providers, and how a base URL is matched to one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_util.h"

namespace tolv::aiconfig {

// What a provider can do.
struct Capability {
  bool chat = false;
  bool vision = false;
  bool search = false;
  bool embed = false;
  bool rerank = false;
};

// How web search is switched on at an endpoint: style "inject", "tool", "model" or "" (none),
// the dedicated search model for style "model", and the object merged into a chat request body.
struct WebSearchStyle {
  std::string style;
  std::string model;
  base::Json body_patch;  // null when the provider has none
};

struct ProviderPreset {
  std::string id;
  std::string label;
  std::string base;
  std::vector<std::string> match_hosts;  // lower case
  std::string note;
  std::string key_url;
  Capability caps;
  std::vector<std::string> chat_models;    // default first
  std::vector<std::string> vision_models;  // default first
  std::string embed_model;
  int embed_batch_max = 0;  // 0: not set
  std::string rerank_model;
  std::map<std::string, std::string> model_aliases;  // accepted name -> canonical name
  WebSearchStyle search;

  // The first chat model; "" when there is none.
  std::string DefaultChatModel() const;
  // The first vision model; "" when there is none.
  std::string DefaultVisionModel() const;
  // The alias target of `model`, else `model` itself.
  std::string CanonicalModel(std::string_view model) const;
  // Whether the canonical form of `model` is one of the vision models (exact match).
  bool ServesVision(std::string_view model) const;
  // The search model when web search runs through one; else "".
  std::string DedicatedSearchModel() const;
  // The model a slot of this provider uses when none is chosen; "" for an unknown slot id.
  std::string DefaultModelFor(std::string_view slot) const;
};

// The presets in their fixed order; "custom" is last.
const std::vector<ProviderPreset>& Presets();
// Preset by id; null for an unknown id.
const ProviderPreset* PresetByID(std::string_view id);
// The preset whose match host is the host of `base`; only the host decides. Never "custom".
std::optional<ProviderPreset> PresetByBase(std::string_view base);

// `base` with white space trimmed, lower-cased and every trailing "/" removed.
std::string NormalizeBase(std::string_view base);
// "preset:<id>" for a base on a preset's host, else NormalizeBase(base): keys and model lists
// are shared within one domain.
std::string CredentialDomain(std::string_view base);

// The preset as the settings page receives it.
base::Json PresetToJson(const ProviderPreset& preset);

namespace internal {
// The lower-case host of a base URL, port and IPv6 brackets removed; bases written without a
// scheme ("host/path", "user@host:port") give their host too. "" for a blank base.
std::string HostOfBase(std::string_view base);
// Text helpers shared by the module.
std::string Trim(std::string_view s);
std::string Lower(std::string_view s);
}  // namespace internal

}  // namespace tolv::aiconfig
