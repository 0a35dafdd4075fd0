// Embedding vectors of document text: the configured embeddings endpoint called in batches,
// the split of a Markdown document into overlapping chunks under their heading paths, the
// refresh of one document's chunk rows, and per-document centroids.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "models/rows.h"
#include "service/vault_scope.h"

namespace tolv::service {

// Chunking limits, in code points.
inline constexpr size_t kChunkSize = 1200;
inline constexpr size_t kChunkMin = 200;
inline constexpr size_t kChunkOverlap = 150;
inline constexpr size_t kChunkLongLineStep = 1050;
inline constexpr size_t kChunkMaxHeadingLevel = 6;
// Texts per embeddings request when the endpoint's preset names no limit.
inline constexpr int kEmbedDefaultBatch = 10;
// The prefix of a document's vec_hash; the content hash follows it.
inline constexpr std::string_view kVecHashPrefix = "v3:";

// One chunk of a document: the heading path it begins under (outermost first, joined with
// " > "; empty before the first heading) and its text, trimmed and never empty.
struct ChunkPiece {
  std::string heading;
  std::string text;
  bool operator==(const ChunkPiece&) const = default;
};

// Tuning of the embeddings call, for tests.
struct EmbedTuning {
  // Texts per request; 0 takes the preset's limit (kEmbedDefaultBatch when it names none).
  int batch_max = 0;
};
base::Seam<EmbedTuning>& EmbedSeam();

// Whether the AI configuration loads, names an embedding model and has a key for the embed
// slot; any load error gives false. `EmbeddingEnabled()` (hooks.h) answers with this check
// unless a test or the metadata queue put another one in its seam.
bool EmbeddingConfigured();

// One vector per text, in input order, from the configured embeddings endpoint, sent in
// batches of the preset's size one after the other under `ctx`. An empty list gives an empty
// result without reading the configuration. Fails with the configuration's load error,
// kErrNoEmbeddingModel, kErrNoChatModel (no key), "Embedding request failed: …" around a
// request error, "Embedding count mismatch: …" for a reply with another number of vectors,
// or the invalid-reply error for index fields that do not name each position once; nothing
// partial is returned. Entries of a reply that carry `index` fields are placed by them.
Result<std::vector<std::vector<float>>> EmbedTexts(const Context& ctx,
                                                   const std::vector<std::string>& texts);

// The chunks of a Markdown document; image references are dropped first. Pure.
std::vector<ChunkPiece> ChunkDocument(std::string_view text);

// The text a chunk is embedded as: its heading line (the title T, the heading path H, or
// "T > H" unless H already begins with T), a blank line, then the chunk's text.
std::string ChunkEmbedText(std::string_view title, const ChunkPiece& piece);

// Rewrites the chunk rows of document `doc_id` from `text` (chunked as above, embedded under
// `title`) and sets the document's vec_hash to "v3:" + `content_hash`. A chunk whose
// embedding text has the hash of a stored row of the same embedding identity (or of a row
// without one) keeps that row's vector; only the others are embedded, in one EmbedTexts call
// under `ctx`. Any failure before the rows are written leaves rows and vec_hash as they were;
// a failure of the final vec_hash update leaves the new rows with the old vec_hash, so the
// document is picked up again and its chunks are then reused. Called by the metadata run
// only (never on the save path), with `text` holding the inlined image captions and
// `content_hash` the hash of the raw file text; never twice at once for one document.
Status SyncDocChunks(const Context& ctx, const VaultScope& scope, int64_t doc_id,
                     std::string_view title, std::string_view text, std::string_view content_hash);

// One mean vector per document over its chunks' vectors, in 32-bit arithmetic. Rows without
// a vector are skipped; a vector whose length differs from the document's first is ignored.
std::map<int64_t, std::vector<float>> DocCentroids(const std::vector<models::DocChunk>& rows);

}  // namespace tolv::service
