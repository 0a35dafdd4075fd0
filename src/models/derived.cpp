/*
 * Reads and writes the derived-data tables and trash records through sessions acquired from the
 * vault database. Most functions acquire a session, run one statement through the row helpers and
 * pass errors back as results; the two replace operations use a transaction instead. Chunk
 * replacements and deletions also append to an in-process log shared under a mutex. A holder of
 * cached vectors remembers a sequence number, asks later which documents were written since, and
 * must reload everything if the log has already dropped that part.
 */
#include "models/derived.h"

#include <deque>
#include <mutex>

#include "models/op_util.h"

namespace tolv::models {
namespace {

// Shared by both chunk lists; each appends its own WHERE or ORDER BY clause.
constexpr const char* kChunkColumns =
    "SELECT id, doc_id, seq, chunk_hash, model, text, vector FROM doc_chunks";

// The statement must select the key first and the model second. Filtering happens here with an
// exact string comparison, so the SQL takes no parameters.
Result<std::set<std::string>> KeysForModel(const VaultDB& db, const char* sql,
                                           std::string_view model) {
  auto s = TOLV_TRY(db.Acquire());
  std::set<std::string> out;
  TOLV_CHECK(s.Query(sql, {}, [&](const Cursor& c) {
    if (c.Text(1) == model) out.insert(c.Text(0));
  }));
  return out;
}

// Entries carry consecutive numbers, because the counter is raised and the entry appended under
// one lock. ChunkWritesSince depends on that to detect a gap from the front entry alone.
struct ChunkWriteLog {
  std::mutex mu;  // guards every field
  uint64_t seq = 0;
  std::deque<std::pair<uint64_t, int64_t>> entries;  // (seq, doc id), oldest first
};

ChunkWriteLog& WriteLog() {
  // Never destroyed, so a write noted during static destruction at exit still finds a live mutex.
  static auto* log = new ChunkWriteLog();
  return *log;
}

void NoteChunkWrite(int64_t doc_id) {
  ChunkWriteLog& log = WriteLog();
  std::lock_guard lk(log.mu);
  log.entries.emplace_back(++log.seq, doc_id);
  while (log.entries.size() > kChunkWriteLogSize) log.entries.pop_front();
}

}  // namespace

uint64_t ChunkWriteSeq() {
  ChunkWriteLog& log = WriteLog();
  std::lock_guard lk(log.mu);
  return log.seq;
}

std::optional<std::vector<int64_t>> ChunkWritesSince(uint64_t seq) {
  ChunkWriteLog& log = WriteLog();
  std::lock_guard lk(log.mu);
  std::vector<int64_t> out;
  // An empty list means nothing was written after seq, which differs from the nullopt below.
  if (seq >= log.seq) return out;
  // The first needed entry is seq + 1. If the front is 2, a caller at 1 can be served, but a
  // caller at 0 has missed entry 1 and gets nullopt.
  if (log.entries.empty() || log.entries.front().first > seq + 1) return std::nullopt;
  for (const auto& [s, doc] : log.entries)
    if (s > seq) out.push_back(doc);
  return out;
}

Result<std::vector<DocChunk>> ListChunksByDoc(const VaultDB& db, int64_t doc_id) {
  auto s = TOLV_TRY(db.Acquire());
  return ScanRows<DocChunk>(s, std::string(kChunkColumns) + " WHERE doc_id = ? ORDER BY seq",
                            {doc_id});
}

Result<std::vector<DocChunk>> ListAllChunks(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return ScanRows<DocChunk>(s, std::string(kChunkColumns) + " ORDER BY id", {});
}

Status ReplaceDocChunks(const VaultDB& db, int64_t doc_id, std::vector<DocChunk>& chunks) {
  // Noted once the transaction has ended, so a reader of the log finds the rows it names.
  struct Note {
    int64_t doc;
    ~Note() { NoteChunkWrite(doc); }
  } note{doc_id};
  // The result is built before note is destroyed, so the entry follows the commit or the failure.
  // A failed replacement is logged too, which costs a reader at most a needless refresh.
  return db.Transaction([&](Session& s) -> Status {
    TOLV_CHECK(s.Exec("DELETE FROM \"doc_chunks\" WHERE doc_id = ?", {doc_id}));
    for (size_t i = 0; i < chunks.size(); ++i) {
      DocChunk& c = chunks[i];
      // Clearing the id gives each chunk a new row instead of reusing the caller's number.
      // Position in the vector decides seq, so incoming values 7, 3, 0 become 0, 1, 2. These edits
      // remain in the caller's vector even if the transaction fails.
      c.id = 0;
      c.doc_id = doc_id;
      c.seq = static_cast<int64_t>(i);
      TOLV_CHECK(InsertRow(s, c));
    }
    return Ok();
  });
}

Status DeleteChunksByDoc(const VaultDB& db, int64_t doc_id) {
  // The lambda confines the early return of TOLV_TRY, so the write is noted even when no session
  // could be acquired. It also ends the session's scope before the log is touched.
  Status st = [&]() -> Status {
    auto s = TOLV_TRY(db.Acquire());
    return Done(s.Exec("DELETE FROM \"doc_chunks\" WHERE doc_id = ?", {doc_id}));
  }();
  NoteChunkWrite(doc_id);
  return st;
}

Status ScanChunkVectors(
    const VaultDB& db,
    const std::function<void(int64_t id, int64_t doc_id, std::span<const uint8_t> vector)>& fn) {
  auto s = TOLV_TRY(db.Acquire());
  return s.Query("SELECT id, doc_id, vector FROM doc_chunks ORDER BY id", {}, [&](const Cursor& c) {
    // Owns the bytes that the span passed to fn points at; they are gone once this callback
    // returns. The session stays held while fn runs.
    const Bytes v = c.Blob(2);
    fn(c.Int(0), c.Int(1), v);
  });
}

Result<std::map<int64_t, std::string>> ChunkTextsByID(const VaultDB& db,
                                                      const std::vector<int64_t>& ids) {
  std::map<int64_t, std::string> out;
  // Returns early so that no empty IN list is built.
  if (ids.empty()) return out;
  std::string sql = "SELECT id, text FROM doc_chunks WHERE id IN (";
  Params params;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Adds one placeholder per id, so three ids give "IN (?,?,?)" with the values bound
    // separately. Repeated ids still yield one map entry.
    sql += i ? ",?" : "?";
    params.push_back(ids[i]);
  }
  sql += ")";
  auto s = TOLV_TRY(db.Acquire());
  TOLV_CHECK(s.Query(sql, params, [&](const Cursor& c) { out[c.Int(0)] = c.Text(1); }));
  return out;
}

Status UpdateDocVecHash(const VaultDB& db, int64_t doc_id, std::string_view vec_hash) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(UpdateColumns(s, "documents", {{"vec_hash", vec_hash}}, "id = ?", {doc_id}, true));
}

Status InvalidateAllVectors(const VaultDB& db) {
  // Tested before a session is acquired, so a closed vault is reported as its own error.
  if (!VaultDBOpen()) return Fail(ErrVaultNotOpen());
  auto s = TOLV_TRY(db.Acquire());
  return Done(UpdateColumns(s, "documents", {{"vec_hash", ""}}, "1 = 1", {}, true));
}

Result<std::set<std::string>> TopicVectorTerms(const VaultDB& db, std::string_view model) {
  return KeysForModel(db, "SELECT term, model FROM topic_vectors", model);
}

Status UpsertTopicVectors(const VaultDB& db, const std::vector<TopicVector>& rows) {
  // An empty batch succeeds without acquiring a session.
  if (rows.empty()) return Ok();
  auto s = TOLV_TRY(db.Acquire());
  return UpsertRows(s, rows, "term", {"vector", "model", "created_at"});
}

Result<std::set<std::string>> SynonymProcessedKeys(const VaultDB& db, std::string_view model) {
  return KeysForModel(db, "SELECT term_key, model FROM synonym_map", model);
}

Status UpsertSynonymMap(const VaultDB& db, const std::vector<SynonymMap>& rows) {
  if (rows.empty()) return Ok();
  auto s = TOLV_TRY(db.Acquire());
  // Every listed column is overwritten on conflict, including with blanks: an empty canonical_key
  // clears the old one.
  return UpsertRows(s, rows, "term_key", {"canonical_key", "aspect_of", "model", "created_at"});
}

Status ClearSynonymMap(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(s.Exec("DELETE FROM \"synonym_map\" WHERE 1 = 1"));
}

Status ReplaceSynonymMap(const VaultDB& db, const std::vector<SynonymMap>& rows) {
  return db.Transaction([&](Session& s) -> Status {
    TOLV_CHECK(s.Exec("DELETE FROM \"synonym_map\" WHERE 1 = 1"));
    // Unlike UpsertSynonymMap, an empty list is not a no-op here: the delete has already run, so
    // the table ends up empty.
    if (rows.empty()) return Ok();
    return UpsertRows(s, rows, "term_key", {"canonical_key", "aspect_of", "model", "created_at"});
  });
}

Result<std::vector<TopicVector>> ListTopicVectors(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<TopicVector>(s, "ORDER BY term");
}

Result<std::vector<TopicVector>> ListTopicVectorStamps(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return ScanRows<TopicVector>(s, "SELECT term, model, created_at FROM topic_vectors ORDER BY term",
                               {});
}

Result<std::vector<SynonymMap>> ListSynonymRows(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<SynonymMap>(s, "ORDER BY term_key");
}

Result<std::optional<ImageCaption>> GetImageCaption(const VaultDB& db, std::string_view hash) {
  auto s = TOLV_TRY(db.Acquire());
  auto r = FirstRow<ImageCaption>(s, "img_hash = ?", {hash});
  if (!r) {
    // Only the not-found condition becomes nullopt; other errors stay errors, so a failed read is
    // not mistaken for a missing caption.
    if (Is(r.error(), base::kErrNotFound)) return std::optional<ImageCaption>();
    return Fail(r.error());
  }
  return std::optional<ImageCaption>(std::move(*r));
}

Status PutImageCaption(const VaultDB& db, const ImageCaption& row) {
  auto s = TOLV_TRY(db.Acquire());
  std::vector<ImageCaption> one{row};
  one[0].id = 0;
  // The empty update list leaves an existing row untouched, which protects pinned captions from
  // later generated ones.
  return UpsertRows(s, one, "img_hash", {});
}

Status PinImageCaption(const VaultDB& db, std::string_view hash, std::string_view rel,
                       std::string_view caption, std::string_view model) {
  ImageCaption row;
  row.img_hash = hash;
  row.rel = rel;
  row.caption = caption;
  row.model = model;
  row.source = "manual";
  row.pinned = true;
  auto s = TOLV_TRY(db.Acquire());
  // The id and created_at are absent from the update list, so an existing row keeps them while its
  // text and origin are replaced.
  return UpsertRows(s, std::vector<ImageCaption>{row}, "img_hash",
                    {"rel", "caption", "model", "source", "pinned"});
}

Status DeleteImageCaption(const VaultDB& db, std::string_view hash) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(s.Exec("DELETE FROM \"image_captions\" WHERE img_hash = ?", {hash}));
}

Result<std::optional<MonthlyReport>> GetMonthlyReport(const VaultDB& db, std::string_view month) {
  auto s = TOLV_TRY(db.Acquire());
  auto r = FirstRow<MonthlyReport>(s, "month = ?", {month});
  if (!r) {
    if (Is(r.error(), base::kErrNotFound)) return std::optional<MonthlyReport>();
    return Fail(r.error());
  }
  return std::optional<MonthlyReport>(std::move(*r));
}

Status UpsertMonthlyReport(const VaultDB& db, std::string_view month, std::string_view payload) {
  auto s = TOLV_TRY(db.Acquire());
  auto r = FirstRow<MonthlyReport>(s, "month = ?", {month});
  if (!r) {
    // Only a missing row leads to the insert; any other read error stops before anything is
    // written.
    if (!Is(r.error(), base::kErrNotFound)) return Fail(r.error());
    MonthlyReport row;
    row.month = month;
    row.payload = payload;
    return InsertRow(s, row);
  }
  return Done(UpdateColumns(s, "monthly_reports", {{"payload", payload}}, "id = ?", {r->id}, true));
}

Result<std::vector<std::string>> ListMonthlyReportMonths(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  std::vector<std::string> out;
  // Months are YYYY-MM text, so descending text order is also newest first.
  TOLV_CHECK(s.Query("SELECT month FROM monthly_reports ORDER BY month DESC", {},
                     [&](const Cursor& c) { out.push_back(c.Text(0)); }));
  return out;
}

Status CreateTrashDoc(const VaultDB& db, TrashDoc& rec) {
  // Written into the caller's record before the insert, so it stays changed even if the insert
  // fails.
  rec.deleted_at = Time::Now();
  auto s = TOLV_TRY(db.Acquire());
  return InsertRow(s, rec);
}

Result<TrashDoc> GetTrashDoc(const VaultDB& db, int64_t id) {
  auto s = TOLV_TRY(db.Acquire());
  // A missing row comes back as the not-found error, unlike the caption and report lookups, which
  // return an empty optional.
  return FirstRow<TrashDoc>(s, "id = ?", {id});
}

Result<std::vector<TrashDoc>> ListTrashDocs(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<TrashDoc>(s, "ORDER BY deleted_at DESC");
}

Status DeleteTrashDoc(const VaultDB& db, int64_t id) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(s.Exec("DELETE FROM \"trash_docs\" WHERE \"id\" = ?", {id}));
}

}  // namespace tolv::models
