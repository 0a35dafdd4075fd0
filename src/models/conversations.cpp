/*
 * Reads and writes the conversations and messages tables, each call taking a session from VaultDB
 * or, where several statements must succeed together, running them in VaultDB::Transaction. A
 * message's images, tool events and usage live in JSON text columns: InsertMessage,
 * IndexConversationRows and AppendConversationMessage encode them before InsertRow, and
 * GetMessages decodes them after the select. Topics, topic tokens and the history summary are
 * derived from the messages, so indexing a conversation again clears them along with the old
 * messages. The caller's conversation or appended message changes only after its transaction has
 * succeeded, because the work is done on a copy.
 */
#include "models/conversations.h"

#include "base/json_util.h"
#include "base/ref_rewrite.h"
#include "models/op_util.h"

namespace tolv::models {
namespace {

// Takes its own session, so it suits single updates; code inside a transaction uses the
// transaction's session instead, as UpdatePrimary does.
Status UpdateConv(const VaultDB& db, int64_t id, const std::vector<ColumnSet>& sets) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(UpdateColumns(s, "conversations", sets, "id = ?", {id}, false));
}

// Writes the same four columns as UpdateConversationPrimary, but through the caller's session, so
// that the update commits or rolls back with the message rows written beside it.
Status UpdatePrimary(Session& s, const Conversation& c) {
  return Done(UpdateColumns(s, "conversations",
                            {{"title", c.title},
                             {"content_hash", c.content_hash},
                             {"created_at", c.created_at},
                             {"updated_at", c.updated_at}},
                            "id = ?", {c.id}, false));
}

}  // namespace

Status InsertConversation(const VaultDB& db, Conversation& c) {
  auto s = TOLV_TRY(db.Acquire());
  return InsertRow(s, c);
}

Status DeleteConversation(const VaultDB& db, int64_t id) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(s.Exec("DELETE FROM \"conversations\" WHERE \"id\" = ?", {id}));
}

Result<Conversation> GetConversation(const VaultDB& db, int64_t id) {
  auto s = TOLV_TRY(db.Acquire());
  return FirstRow<Conversation>(s, "id = ?", {id});
}

Result<Conversation> FindConvByID(const VaultDB& db, int64_t id) { return GetConversation(db, id); }

// Separates "no such row" from a real failure: only kErrNotFound becomes an empty optional, and
// any other error is passed on. Callers must therefore check the Result first and the optional
// second.
Result<std::optional<Conversation>> FindConvByUUID(const VaultDB& db, std::string_view uuid) {
  auto s = TOLV_TRY(db.Acquire());
  auto r = FirstRow<Conversation>(s, "uuid = ?", {uuid});
  if (!r) {
    if (Is(r.error(), base::kErrNotFound)) return std::optional<Conversation>();
    return Fail(r.error());
  }
  return std::optional<Conversation>(std::move(*r));
}

Result<std::vector<Conversation>> ListConversations(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(s, "ORDER BY updated_at DESC");
}

// The bound is inclusive, and rows with equal times are ordered by falling id, so the order is the
// same on each call.
Result<std::vector<Conversation>> ListConversationsSince(const VaultDB& db, const Time& t) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(s, "WHERE updated_at >= ? ORDER BY updated_at DESC, id DESC",
                                  {t});
}

// A row whose topics are NULL is left out as well, because in SQL NULL <> '' is not true. Tokens
// count as missing both when NULL and when empty, the latter being what ResetConversationDerived
// stores.
Result<std::vector<Conversation>> ListConvsTokensMissing(const VaultDB& db, const Time& t) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(
      s,
      "WHERE updated_at >= ? AND topics <> '' AND (topic_tokens IS NULL OR topic_tokens = '') "
      "ORDER BY updated_at DESC, id DESC",
      {t});
}

// Filters in memory after the time query. Equal times count as fresh: with topics_at equal to
// updated_at the row is dropped, with topics_at one second earlier it is kept.
Result<std::vector<Conversation>> ListConvsTopicsStale(const VaultDB& db, const Time& t) {
  auto rows = TOLV_TRY(ListConversationsSince(db, t));
  std::erase_if(rows, [](const Conversation& c) { return !(c.updated_at > c.topics_at); });
  return rows;
}

// The query names no order, so callers that need one must sort the result.
Result<std::vector<Conversation>> ListLiveConversations(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(s, "WHERE deleted_at IS NULL");
}

Result<std::vector<Conversation>> ListLegacySoftDeletedConversations(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(s, "WHERE deleted_at IS NOT NULL");
}

Status UpdateConversationPrimary(const VaultDB& db, const Conversation& c) {
  return UpdateConv(db, c.id,
                    {{"title", c.title},
                     {"content_hash", c.content_hash},
                     {"created_at", c.created_at},
                     {"updated_at", c.updated_at}});
}

// Stores the topics, their tokens and the time in one statement, so a reader never finds new
// topics beside the old topics_at that ListConvsTopicsStale compares.
Status UpdateConvTopics(const VaultDB& db, int64_t id, std::string_view topics,
                        std::string_view topic_tokens, const Time& topics_at) {
  return UpdateConv(db, id,
                    {{"topics", topics}, {"topic_tokens", topic_tokens}, {"topics_at", topics_at}});
}

// The summary and the id of the last message it covers belong together and are written in one
// statement; a summary with another id would claim too many or too few messages.
Status UpdateConvHistorySummary(const VaultDB& db, int64_t id, std::string_view summary,
                                int64_t upto_msg_id) {
  return UpdateConv(db, id, {{"history_summary", summary}, {"summary_upto_msg_id", upto_msg_id}});
}

Status UpdateConvTopicTokens(const VaultDB& db, int64_t id, std::string_view topic_tokens) {
  return UpdateConv(db, id, {{"topic_tokens", topic_tokens}});
}

// The zero topics_at lies before any real updated_at, so ListConvsTopicsStale reports the row
// again once it falls within the requested period.
Status ResetConversationDerived(const VaultDB& db, int64_t id) {
  return UpdateConv(db, id,
                    {{"topics", ""},
                     {"topic_tokens", ""},
                     {"history_summary", ""},
                     {"topics_at", Time()},
                     {"summary_upto_msg_id", 0}});
}

Status SetConversationUUID(const VaultDB& db, int64_t id, std::string_view uuid) {
  return UpdateConv(db, id, {{"uuid", uuid}});
}

// Works row by row and keeps going: a conversation whose session, newest message or update fails
// is skipped and not counted. One without messages is skipped too, since there is no time to go
// back to. Running it again is harmless, because a repaired row differs from its newest message by
// 0 s.
Result<int64_t> RepairInflatedConvUpdatedAt(const VaultDB& db) {
  auto convs = ListConversations(db);
  if (!convs) return Fail(convs.error());
  int64_t repaired = 0;
  for (const Conversation& c : *convs) {
    auto s = db.Acquire();
    if (!s) continue;
    // Newest means the latest created_at here, not the highest id as in DeleteTrailingAssistant.
    auto newest = FirstRowOrdered<Message>(*s, "conversation_id = ?", "created_at DESC", {c.id});
    if (!newest) continue;
    // Exactly 60 s is still accepted: 60.000 s stays, 60.001 s is repaired. An updated_at earlier
    // than the message gives a negative difference and stays as well.
    if (c.updated_at.Sub(newest->created_at) <= std::chrono::seconds(60)) continue;
    auto r = UpdateColumns(*s, "conversations", {{"updated_at", newest->created_at}}, "id = ?",
                           {c.id}, false);
    if (r) ++repaired;
  }
  return repaired;
}

// An empty list or a zero usage writes nothing, so text already in the JSON column survives.
// Clearing a list in memory is not enough to clear its column; the JSON text must be emptied too.
void EncodeMessageJSON(Message& m) {
  if (!m.images.empty()) m.images_json = base::DumpJsonCompact(base::Json(m.images));
  if (!m.tool_events.empty()) m.tool_events_json = base::DumpJsonCompact(base::Json(m.tool_events));
  if (!IsZero(m.usage)) m.usage_json = base::DumpJsonCompact(base::Json(*m.usage));
}

// Each column has its own try block, so bad text in one does not cost the others. Text that does
// not parse leaves the field untouched, while JSON of the wrong shape throws in get() and the
// field is cleared.
void DecodeMessageJSON(Message& m) {
  if (!m.images_json.empty()) {
    auto j = base::ParseJson(m.images_json);
    try {
      if (j) m.images = j->get<std::vector<std::string>>();
    } catch (const std::exception&) {
      m.images.clear();
    }
  }
  if (!m.tool_events_json.empty()) {
    auto j = base::ParseJson(m.tool_events_json);
    try {
      if (j) m.tool_events = j->get<std::vector<ToolEvent>>();
    } catch (const std::exception&) {
      m.tool_events.clear();
    }
  }
  if (!m.usage_json.empty()) {
    auto j = base::ParseJson(m.usage_json);
    try {
      // The object check drops valid JSON of another kind, such as [1], before the conversion is
      // tried.
      if (j && j->is_object()) m.usage = j->get<TokenUsage>();
    } catch (const std::exception&) {
      m.usage.reset();
    }
  }
}

Result<std::vector<Message>> GetMessages(const VaultDB& db, int64_t conversation_id) {
  auto s = TOLV_TRY(db.Acquire());
  auto msgs = TOLV_TRY(
      SelectRows<Message>(s, "WHERE conversation_id = ? ORDER BY id ASC", {conversation_id}));
  for (Message& m : msgs) DecodeMessageJSON(m);
  return msgs;
}

Status InsertMessage(const VaultDB& db, Message& m) {
  EncodeMessageJSON(m);
  auto s = TOLV_TRY(db.Acquire());
  return InsertRow(s, m);
}

Status SetMessageUUID(const VaultDB& db, int64_t message_id, std::string_view uuid) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(UpdateColumns(s, "messages", {{"msg_uuid", uuid}}, "id = ?", {message_id}, false));
}

// Last means the highest id, so messages with equal times are still told apart. An empty
// conversation gives false, not an error.
Result<bool> DeleteTrailingAssistant(const VaultDB& db, int64_t conversation_id) {
  auto s = TOLV_TRY(db.Acquire());
  auto last = FirstRowOrdered<Message>(s, "conversation_id = ?", "id DESC", {conversation_id});
  if (!last) {
    if (Is(last.error(), base::kErrNotFound)) return false;
    return Fail(last.error());
  }
  if (last->role != "assistant") return false;
  TOLV_CHECK(s.Exec("DELETE FROM \"messages\" WHERE \"id\" = ?", {last->id}));
  return true;
}

// Messages are changed in place while the conversation is changed through a copy, so the two are
// restored differently when the transaction fails.
Status IndexConversationRows(const VaultDB& db, Conversation& c, std::vector<Message>& messages) {
  // If the insert succeeds and a later message fails, the id given to this copy is rolled back
  // with the row; `c` still has id 0 and a retry inserts again.
  Conversation row = c;
  auto st = db.Transaction([&](Session& s) -> Status {
    if (row.id == 0) {
      // A new row must not carry derived values brought along by the caller, as they were not
      // computed from the messages stored here.
      row.topics.clear();
      row.topic_tokens.clear();
      row.topics_at = Time();
      row.history_summary.clear();
      row.summary_upto_msg_id = 0;
      TOLV_CHECK(InsertRow(s, row));
    } else {
      // The old messages go before the new ones are inserted below; this statement selects by
      // conversation only and would delete the new rows too if it ran later.
      TOLV_CHECK(s.Exec("DELETE FROM \"messages\" WHERE conversation_id = ?", {row.id}));
      TOLV_CHECK(UpdatePrimary(s, row));
      TOLV_CHECK(Done(UpdateColumns(s, "conversations",
                                    {{"topics", ""},
                                     {"topic_tokens", ""},
                                     {"history_summary", ""},
                                     {"topics_at", Time()},
                                     {"summary_upto_msg_id", 0}},
                                    "id = ?", {row.id}, false)));
    }
    for (Message& m : messages) {
      // The old id belongs to a deleted row or another run; zero asks InsertRow for a new one. The
      // conversation id is read from `row`, which has it only after the insert above.
      m.id = 0;
      m.conversation_id = row.id;
      EncodeMessageJSON(m);
      TOLV_CHECK(InsertRow(s, m));
    }
    return Ok();
  });
  if (!st) {
    // Ids handed out before the failure name rows that were rolled back, so none may stay with the
    // caller.
    for (Message& m : messages) m.id = 0;
    return st;
  }
  c = std::move(row);
  return Ok();
}

// Encodes and inserts a copy, so after a failure `m` has neither a new id nor changed JSON text.
Status AppendConversationMessage(const VaultDB& db, const Conversation& c, Message& m) {
  Message row = m;
  row.conversation_id = c.id;
  EncodeMessageJSON(row);
  TOLV_CHECK(db.Transaction([&](Session& s) -> Status {
    TOLV_CHECK(InsertRow(s, row));
    return UpdatePrimary(s, c);
  }));
  m = std::move(row);
  return Ok();
}

Status DeleteConversationMessages(const VaultDB& db, int64_t conversation_id) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(s.Exec("DELETE FROM \"messages\" WHERE conversation_id = ?", {conversation_id}));
}

// LIKE only narrows the rows to those mentioning the folder; RewriteRefs decides what is a
// reference. The images column is rewritten as JSON text without decoding. A failed update ends
// the run with its error instead of a count.
Result<int64_t> RewriteImageRefs(const VaultDB& db,
                                 const std::map<std::string, std::string>& refs) {
  if (refs.empty()) return 0;
  auto s = TOLV_TRY(db.Acquire());
  auto msgs = TOLV_TRY(SelectRows<Message>(s, "WHERE content LIKE ? OR images LIKE ? ORDER BY id",
                                           {"%/images/%", "%/images/%"}));
  int64_t changed = 0;
  for (const Message& m : msgs) {
    // Whole references only: a web address or a deeper folder that merely contains the old
    // path keeps pointing where it did.
    std::string content = base::RewriteRefs(m.content, refs);
    std::string images = base::RewriteRefs(m.images_json, refs);
    // Rows that matched LIKE but hold none of the given references are neither written nor
    // counted.
    if (content == m.content && images == m.images_json) continue;
    auto r = UpdateColumns(s, "messages", {{"content", content}, {"images", images}}, "id = ?",
                           {m.id}, false);
    if (!r) return Fail(r.error());
    ++changed;
  }
  return changed;
}

}  // namespace tolv::models
