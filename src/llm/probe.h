// Connection tests of the AI slots: one small real request per slot, turned into a result
// that says what to fix. Tests never change the configuration and never fail as such.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "aiconfig/ai_config.h"
#include "base/context.h"
#include "base/json_util.h"

namespace tolv::llm {

struct ProbeResult {
  bool ok = false;
  int64_t latency_ms = 0;
  std::string model;
  int dims = 0;
  std::string detail;
  std::string warning;
  std::string slot;
  int hits = 0;
  // {ok, latency_ms, model?, dims?, detail?, warning?, slot?, hits?}.
  base::Json ToJson() const;
};

// One test per slot id, all at once; the results in the order of `slots`.
std::vector<ProbeResult> ProbeSlots(const Context& ctx, const std::vector<std::string>& slots,
                                    const aiconfig::AIConfig& cfg);
// The test of one slot as bound in `cfg` ("chat" is tested as the target "text").
ProbeResult ProbeSlot(const Context& ctx, std::string_view slot, const aiconfig::AIConfig& cfg);
// Base, key and model of the slot behind a target or slot name; empty texts for others.
std::tuple<std::string, std::string, std::string> ProbeCredsFor(std::string_view name,
                                                                const aiconfig::AIConfig& cfg);
// Tests `target` ("text", "vision", "embed", "rerank", "search") at base/key/model, within
// its own deadline (Settings().probe_timeout) under `ctx`.
ProbeResult TestProviderConnection(const Context& ctx, std::string_view target,
                                   std::string_view base, std::string_view key,
                                   std::string_view model);

namespace internal {
// The count of web-search evidence items in a reply body; -1 when there is none.
int SearchEvidence(std::string_view body);
// White space folded, cut to 200 code points plus "…".
std::string ProbeDetail(std::string_view text);
std::string ProbeStatusDetail(int status, std::string_view body);
}  // namespace internal

}  // namespace tolv::llm
