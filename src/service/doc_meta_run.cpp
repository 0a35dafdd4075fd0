/*
 * Brings one queued document's summary, tags and chunk vectors up to date with its text, or
 * records why that failed. GenerateDocMeta compares the hash of the job's text with the stored row
 * to decide which parts are due, inlines image captions, then runs the summary step and the
 * embedding step. The row's meta_hash is the shared state: it holds either the content hash the
 * summary was made from or a failure marker that later runs read. Since model calls are slow, the
 * vault scope and the row are checked again after them, before results or markers are written.
 */
#include "service/doc_meta_run.h"

#include <charconv>

#include "base/text_format.h"
#include "llm/errors.h"
#include "llm/retry.h"
#include "logging/log.h"
#include "models/documents.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/image_captions.h"
#include "service/prompted_tasks.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

// Failure markers stored in meta_hash: "cooldown:2:abc" means two counted failures for the text
// with hash abc, "permanent:abc" means no retry for that text. Neither equals the plain hash, so a
// marked document still counts as lacking its summary.
constexpr std::string_view kCooldownPrefix = "cooldown:";
constexpr std::string_view kPermanentPrefix = "permanent:";

// The row as the scope's vault has it now; nullopt when it cannot be read or the vault moved on.
std::optional<models::Document> LoadRow(const VaultScope& scope, int64_t id) {
  if (!scope.StillCurrent()) return std::nullopt;
  auto row = models::FindDocByID(scope.db, id);
  if (!row) return std::nullopt;
  return std::move(*row);
}

Status RefreshDocSummary(const Context& ctx, const DocMetaJob& job, std::string_view captioned,
                         const std::string& hash) {
  Context deadline = Context::WithTimeout(ctx, DocMetaRunSeam()->summary_timeout);
  SummaryAndTags meta =
      TOLV_TRY(GenerateSummaryAndTags(deadline, job.scope.db, job.title, captioned));
  // The text may have been saved again while the model worked, so the row is read anew. A mismatch
  // returns Ok, because an outdated result is no failure and must not lead to a marker.
  std::optional<models::Document> row = LoadRow(job.scope, job.doc_id);
  if (!row || row->content_hash != hash) {
    LOG_INFO("summary/tags result discarded, content moved on (doc {})", job.doc_id);
    return Ok();
  }
  TOLV_CHECK(models::UpdateDocMeta(job.scope.db, job.doc_id, meta.summary, meta.tags, hash));
  LOG_INFO("summary/tags updated (doc {}), summary preview={}", job.doc_id,
           base::QuoteText(llm::PreviewText(meta.summary, 256)));
  std::string tags = JoinTags(MergedTagList(row->manual_tags, meta.tags));
  // The search index gets the job's own text, without the inlined captions. By now the summary is
  // stored, so an index error is only logged and the run still counts as successful.
  if (Status st = models::SyncFTS(job.scope.db, job.doc_id, job.title, job.content, tags); !st)
    LOG_WARN("FTS resync failed (doc {}): {}", job.doc_id, base::QuoteText(st.error().message()));
  return Ok();
}

void OnFailed(const VaultScope& scope, int64_t id, const std::string& hash, const Error& err) {
  // A missing setup is no fault of this text: marking it would keep the document paused
  // after the user configures the model.
  if (llm::IsAIConfigError(err)) return;
  std::optional<models::Document> row = LoadRow(scope, id);
  // A marker belongs to the text that failed; newer content must start without one.
  if (!row || row->content_hash != hash) return;
  if (llm::IsPermanentAIError(err)) {
    if (Status st =
            models::UpdateDocMeta(scope.db, id, "", "", std::string(kPermanentPrefix) + hash);
        !st)
      LOG_WARN("doc-meta cooldown: failed to mark doc {} permanent: {}", id,
               base::QuoteText(st.error().message()));
    return;
  }
  int64_t n = 1;
  // Only a marker for this same hash is continued: "cooldown:1:abc" gives 2 for abc, while for
  // text def the count starts at 1. The stored number is capped at kMaxCooldown, the value at
  // which MetaPaused stops further runs.
  if (auto cd = internal::ParseCooldown(row->meta_hash); cd && cd->hash == hash) n = cd->count + 1;
  int64_t stored = std::min<int64_t>(n, kMaxCooldown);
  std::string marker = fmt::format("{}{}:{}", kCooldownPrefix, stored, hash);
  if (Status st = models::UpdateDocMeta(scope.db, id, "", "", marker); !st) {
    LOG_WARN("doc-meta cooldown: failed to mark doc {} cooling: {}", id,
             base::QuoteText(st.error().message()));
    return;
  }
  LOG_WARN("doc-meta cooldown: doc {} failure {}/{}, {}", id, stored, kMaxCooldown,
           n < kMaxCooldown ? "retrying at next hour tick" : "cooling until content changes");
}

}  // namespace

base::Seam<DocMetaRunHooks>& DocMetaRunSeam() {
  // Built once on first use and never freed, so the reference stays valid even during static
  // destruction.
  static auto* seam = new base::Seam<DocMetaRunHooks>([] {
    DocMetaRunHooks h;
    h.sync_doc_chunks = [](const Context& ctx, const VaultScope& scope, int64_t id,
                           const std::string& title, const std::string& text,
                           const std::string& hash) {
      return SyncDocChunks(ctx, scope, id, title, text, hash);
    };
    return h;
  }());
  return *seam;
}

namespace internal {

std::optional<Cooldown> ParseCooldown(std::string_view meta_hash) {
  if (!meta_hash.starts_with(kCooldownPrefix)) return std::nullopt;
  std::string_view rest = meta_hash.substr(kCooldownPrefix.size());
  // Splits at the last colon: "2:abc" gives count "2" and hash "abc". The count must then parse to
  // its very end, so "2x:abc" or an empty count is treated as no marker.
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view count = rest.substr(0, colon);
  if (count.starts_with('+')) count.remove_prefix(1);
  Cooldown out;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), out.count);
  if (ec != std::errc() || end != count.data() + count.size() || count.empty()) return std::nullopt;
  out.hash = std::string(rest.substr(colon + 1));
  return out;
}

// A pause holds only while the content hash equals the one in the marker, so editing the document
// lifts it without any cleanup.
bool MetaPaused(std::string_view meta_hash, std::string_view hash) {
  if (meta_hash.starts_with(kPermanentPrefix) && meta_hash.substr(kPermanentPrefix.size()) == hash)
    return true;
  auto cd = ParseCooldown(meta_hash);
  return cd && cd->hash == hash && cd->count >= kMaxCooldown;
}

}  // namespace internal

// Returns kSkipped when nothing was due or the run was overtaken, which leaves the queue's failure
// count as it is; kDone resets that count and kFailed raises it.
MetaOutcome GenerateDocMeta(const Context& ctx, const DocMetaJob& job) {
  const std::string hash = HashContent(job.content);
  std::optional<models::Document> row = LoadRow(job.scope, job.doc_id);
  if (!row) return MetaOutcome::kSkipped;
  if (row->content_hash != hash || internal::MetaPaused(row->meta_hash, hash))
    return MetaOutcome::kSkipped;
  // The prefix marks the current form of the vectors, so those stored under a bare hash are
  // rebuilt even when the text is unchanged.
  const std::string current_vec = std::string(kVecHashPrefix) + hash;
  bool need_meta = row->meta_hash != hash;
  bool need_vec = row->vec_hash != current_vec && EmbeddingEnabled();
  if (!need_meta && !need_vec) return MetaOutcome::kSkipped;
  if (!job.scope.StillCurrent() || ctx.Done()) return MetaOutcome::kSkipped;

  // From here the steps work on the captioned text, but hash remains that of the raw content, so
  // captions alone never make a document look changed.
  CaptionedText captioned = InlineImageCaptions(ctx, job.scope, job.content);
  // Vectors of an older form: once the images have captions, the summary is made anew too.
  if (!need_meta && captioned.count > 0 && need_vec && !row->vec_hash.starts_with(kVecHashPrefix) &&
      job.scope.StillCurrent()) {
    if (models::InvalidateDocMeta(job.scope.db, job.doc_id)) need_meta = true;
  }
  if (!job.scope.StillCurrent() || ctx.Done()) return MetaOutcome::kSkipped;

  Error failure;
  if (need_meta) {
    if (Status st = RefreshDocSummary(ctx, job, captioned.text, hash); !st) {
      LOG_WARN("summary/tags generation failed (doc {}): {}", job.doc_id,
               base::QuoteText(st.error().message()));
      failure = st.error();
    }
  }
  // Runs even when the summary failed, since the two results are tracked by separate hashes.
  if (need_vec && job.scope.StillCurrent() && !ctx.Done()) {
    auto hooks = DocMetaRunSeam().Get();
    Context deadline = Context::WithTimeout(ctx, hooks->embed_timeout);
    if (Status st = hooks->sync_doc_chunks(deadline, job.scope, job.doc_id, job.title,
                                           captioned.text, hash);
        !st) {
      LOG_WARN("chunk embedding failed (doc {}): {}", job.doc_id,
               base::QuoteText(st.error().message()));
      failure = st.error();
    }
  }
  // A run cut short by the vault's close records nothing: the text did not fail.
  if (ctx.Done() || !job.scope.StillCurrent()) return MetaOutcome::kSkipped;
  if (failure.empty()) return MetaOutcome::kDone;
  OnFailed(job.scope, job.doc_id, hash, failure);
  return MetaOutcome::kFailed;
}

}  // namespace tolv::service
