// Queries of the derived-data tables (chunks, topic vectors, synonyms, captions, monthly
// reports) and of the trash records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/rows.h"

namespace tolv::models {

// Chunks of a document ordered by seq (created_at is not read).
Result<std::vector<DocChunk>> ListChunksByDoc(const VaultDB& db, int64_t doc_id);
// Every chunk in id order (created_at is not read).
Result<std::vector<DocChunk>> ListAllChunks(const VaultDB& db);
// Replaces the chunks of `doc_id` in one transaction (ID, DocID, Seq set in place); on failure
// the previous chunks stay.
Status ReplaceDocChunks(const VaultDB& db, int64_t doc_id, std::vector<DocChunk>& chunks);
Status DeleteChunksByDoc(const VaultDB& db, int64_t doc_id);
// Calls `fn` with the id, document id and vector bytes of every chunk, in id order (the bytes
// are valid during the call only).
Status ScanChunkVectors(
    const VaultDB& db,
    const std::function<void(int64_t id, int64_t doc_id, std::span<const uint8_t> vector)>& fn);
// The texts of the chunks with these ids; ids without a row are left out.
Result<std::map<int64_t, std::string>> ChunkTextsByID(const VaultDB& db,
                                                      const std::vector<int64_t>& ids);

// The process's log of chunk writes, for copies of the vectors kept in memory: every call of
// ReplaceDocChunks or DeleteChunksByDoc, when it has ended (committed or not), takes the next
// sequence number with its document id. The log keeps the newest kChunkWriteLogSize entries.
inline constexpr size_t kChunkWriteLogSize = 4096;
// The sequence number of the newest write (0 before the first).
uint64_t ChunkWriteSeq();
// The document ids of the writes after `seq`, oldest first (repeats kept); nullopt when the
// log no longer reaches back to `seq`.
std::optional<std::vector<int64_t>> ChunkWritesSince(uint64_t seq);
// Stamped update of the document's vec_hash.
Status UpdateDocVecHash(const VaultDB& db, int64_t doc_id, std::string_view vec_hash);
// Empties every document's vec_hash (stamped); ErrVaultNotOpen when no vault is open.
Status InvalidateAllVectors(const VaultDB& db);

// Terms whose stored vector was made by exactly `model`.
Result<std::set<std::string>> TopicVectorTerms(const VaultDB& db, std::string_view model);
// Inserts the rows in one statement; an existing term takes the new vector, model, time.
Status UpsertTopicVectors(const VaultDB& db, const std::vector<TopicVector>& rows);
// Term keys decided by exactly `model`.
Result<std::set<std::string>> SynonymProcessedKeys(const VaultDB& db, std::string_view model);
// Inserts the rows in one statement; an existing key takes every new value.
Status UpsertSynonymMap(const VaultDB& db, const std::vector<SynonymMap>& rows);
Status ClearSynonymMap(const VaultDB& db);
// Replaces every row by `rows` in one transaction; on failure the old rows stay.
Status ReplaceSynonymMap(const VaultDB& db, const std::vector<SynonymMap>& rows);
// Every topic-vector row, by term.
Result<std::vector<TopicVector>> ListTopicVectors(const VaultDB& db);
// The same rows without their vectors (term, model and created_at only).
Result<std::vector<TopicVector>> ListTopicVectorStamps(const VaultDB& db);
// Every synonym row, by term key.
Result<std::vector<SynonymMap>> ListSynonymRows(const VaultDB& db);

// The caption of an image hash; nullopt when there is none.
Result<std::optional<ImageCaption>> GetImageCaption(const VaultDB& db, std::string_view hash);
// Inserts the caption unless the image already has one (that one is kept).
Status PutImageCaption(const VaultDB& db, const ImageCaption& row);
// Sets a manual, pinned caption (id and created_at of an existing row kept).
Status PinImageCaption(const VaultDB& db, std::string_view hash, std::string_view rel,
                       std::string_view caption, std::string_view model);
Status DeleteImageCaption(const VaultDB& db, std::string_view hash);

// The report of `month` (YYYY-MM); nullopt when there is none.
Result<std::optional<MonthlyReport>> GetMonthlyReport(const VaultDB& db, std::string_view month);
// Inserts the month's report, or rewrites its payload (stamped) keeping created_at.
Status UpsertMonthlyReport(const VaultDB& db, std::string_view month, std::string_view payload);
// Months with a report, newest first.
Result<std::vector<std::string>> ListMonthlyReportMonths(const VaultDB& db);

// Stamps DeletedAt with now (whatever it held) and inserts the record (sets rec.ID).
Status CreateTrashDoc(const VaultDB& db, TrashDoc& rec);
// The record with that id, or the not-found condition.
Result<TrashDoc> GetTrashDoc(const VaultDB& db, int64_t id);
// Every record, latest deletion first.
Result<std::vector<TrashDoc>> ListTrashDocs(const VaultDB& db);
// Deletes the record; a missing one is not an error.
Status DeleteTrashDoc(const VaultDB& db, int64_t id);

}  // namespace tolv::models
