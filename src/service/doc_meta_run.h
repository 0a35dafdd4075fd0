// One metadata run of one document: the summary and tags step and the chunk embedding step,
// with the cooldown and permanent markers that bound the retries of a failing document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "service/embeddings.h"  // kVecHashPrefix
#include "service/vault_scope.h"

namespace tolv::service {

// Transient failures in a row after which a document waits for a new text.
inline constexpr int kMaxCooldown = 3;

// The work of one document, with the vault it was scheduled in.
struct DocMetaJob {
  VaultScope scope;
  int64_t doc_id = 0;
  std::string title;
  std::string content;  // the file text when scheduled
};

enum class MetaOutcome { kSkipped = 0, kDone = 1, kFailed = 2 };

// Brings the document's summary, tags and chunk vectors up to date for the scheduled text.
// Skipped (no request, no write) when the row is gone, holds another text, is paused, is
// current, or its vault is no longer the open one. A failure stores a marker in the row.
// `ctx` ends the AI requests early (vault close).
MetaOutcome GenerateDocMeta(const Context& ctx, const DocMetaJob& job);

// What the run calls of the embedding side, for tests to replace: `sync_doc_chunks`
// (SyncDocChunks by default) rewrites the document's chunk rows and its vector hash for `text`
// (captions inlined) under `ctx` (120 s), or fails leaving them as they were.
struct DocMetaRunHooks {
  std::function<Status(const Context& ctx, const VaultScope& scope, int64_t doc_id,
                       const std::string& title, const std::string& text,
                       const std::string& content_hash)>
      sync_doc_chunks;
  std::chrono::milliseconds summary_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds embed_timeout{std::chrono::seconds(120)};
};
base::Seam<DocMetaRunHooks>& DocMetaRunSeam();

namespace internal {
struct Cooldown {
  int64_t count = 0;
  std::string hash;
};
// "cooldown:<count>:<hash>" (the count up to the last ":"); nullopt for anything else.
std::optional<Cooldown> ParseCooldown(std::string_view meta_hash);
// Permanent for `hash`, or cooling for `hash` with a count of at least kMaxCooldown.
bool MetaPaused(std::string_view meta_hash, std::string_view hash);
}  // namespace internal

}  // namespace tolv::service
