#include "models/conversations.h"

#include "base/json_util.h"
#include "models/op_util.h"

namespace tolv::models {
namespace {

Status UpdateConv(const VaultDB& db, int64_t id, const std::vector<ColumnSet>& sets) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(UpdateColumns(s, "conversations", sets, "id = ?", {id}, false));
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

Result<std::optional<Conversation>> FindConvByUUID(const VaultDB& db, std::string_view uuid) {
  auto s = TOLV_TRY(db.Acquire());
  auto r = FirstRow<Conversation>(s, "uuid = ?", {uuid});
  if (!r) {
    if (Is(r.error(), kErrNotFound)) return std::optional<Conversation>();
    return Fail(r.error());
  }
  return std::optional<Conversation>(std::move(*r));
}

Result<std::vector<Conversation>> ListConversations(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(s, "ORDER BY updated_at DESC");
}

Result<std::vector<Conversation>> ListConversationsSince(const VaultDB& db, const Time& t) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(s, "WHERE updated_at >= ? ORDER BY updated_at DESC, id DESC",
                                  {t});
}

Result<std::vector<Conversation>> ListConvsTokensMissing(const VaultDB& db, const Time& t) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(
      s,
      "WHERE updated_at >= ? AND topics <> '' AND (topic_tokens IS NULL OR topic_tokens = '') "
      "ORDER BY updated_at DESC, id DESC",
      {t});
}

Result<std::vector<Conversation>> ListConvsTopicsStale(const VaultDB& db, const Time& t) {
  auto rows = TOLV_TRY(ListConversationsSince(db, t));
  std::erase_if(rows, [](const Conversation& c) { return !(c.UpdatedAt > c.TopicsAt); });
  return rows;
}

Result<std::vector<Conversation>> ListLiveConversations(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(s, "WHERE deleted_at IS NULL");
}

Result<std::vector<Conversation>> ListLegacySoftDeletedConversations(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Conversation>(s, "WHERE deleted_at IS NOT NULL");
}

Status UpdateConversationPrimary(const VaultDB& db, const Conversation& c) {
  return UpdateConv(db, c.ID,
                    {{"title", c.Title},
                     {"content_hash", c.ContentHash},
                     {"created_at", c.CreatedAt},
                     {"updated_at", c.UpdatedAt}});
}

Status UpdateConvTopics(const VaultDB& db, int64_t id, std::string_view topics,
                        std::string_view topic_tokens, const Time& topics_at) {
  return UpdateConv(db, id,
                    {{"topics", topics}, {"topic_tokens", topic_tokens}, {"topics_at", topics_at}});
}

Status UpdateConvHistorySummary(const VaultDB& db, int64_t id, std::string_view summary,
                                int64_t upto_msg_id) {
  return UpdateConv(db, id, {{"history_summary", summary}, {"summary_upto_msg_id", upto_msg_id}});
}

Status UpdateConvTopicTokens(const VaultDB& db, int64_t id, std::string_view topic_tokens) {
  return UpdateConv(db, id, {{"topic_tokens", topic_tokens}});
}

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

Result<int64_t> RepairInflatedConvUpdatedAt(const VaultDB& db) {
  auto convs = ListConversations(db);
  if (!convs) return Fail(convs.error());
  int64_t repaired = 0;
  for (const Conversation& c : *convs) {
    auto s = db.Acquire();
    if (!s) continue;
    auto newest = FirstRowOrdered<Message>(*s, "conversation_id = ?", "created_at DESC", {c.ID});
    if (!newest) continue;
    if (c.UpdatedAt.Sub(newest->CreatedAt) <= std::chrono::seconds(60)) continue;
    auto r = UpdateColumns(*s, "conversations", {{"updated_at", newest->CreatedAt}}, "id = ?",
                           {c.ID}, false);
    if (r) ++repaired;
  }
  return repaired;
}

void EncodeMessageJSON(Message& m) {
  if (!m.Images.empty()) m.ImagesJSON = DumpJsonCompact(Json(m.Images));
  if (!m.ToolEvents.empty()) m.ToolEventsJSON = DumpJsonCompact(Json(m.ToolEvents));
  if (!IsZero(m.Usage)) m.UsageJSON = DumpJsonCompact(Json(*m.Usage));
}

void DecodeMessageJSON(Message& m) {
  if (!m.ImagesJSON.empty()) {
    auto j = ParseJson(m.ImagesJSON);
    try {
      if (j) m.Images = j->get<std::vector<std::string>>();
    } catch (const std::exception&) {
      m.Images.clear();
    }
  }
  if (!m.ToolEventsJSON.empty()) {
    auto j = ParseJson(m.ToolEventsJSON);
    try {
      if (j) m.ToolEvents = j->get<std::vector<ToolEvent>>();
    } catch (const std::exception&) {
      m.ToolEvents.clear();
    }
  }
  if (!m.UsageJSON.empty()) {
    auto j = ParseJson(m.UsageJSON);
    try {
      if (j && j->is_object()) m.Usage = j->get<TokenUsage>();
    } catch (const std::exception&) {
      m.Usage.reset();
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

Result<bool> DeleteTrailingAssistant(const VaultDB& db, int64_t conversation_id) {
  auto s = TOLV_TRY(db.Acquire());
  auto last = FirstRowOrdered<Message>(s, "conversation_id = ?", "id DESC", {conversation_id});
  if (!last) {
    if (Is(last.error(), kErrNotFound)) return false;
    return Fail(last.error());
  }
  if (last->Role != "assistant") return false;
  TOLV_CHECK(s.Exec("DELETE FROM \"messages\" WHERE \"id\" = ?", {last->ID}));
  return true;
}

Status DeleteConversationMessages(const VaultDB& db, int64_t conversation_id) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(s.Exec("DELETE FROM \"messages\" WHERE conversation_id = ?", {conversation_id}));
}

Result<int64_t> RewriteImageRefs(const VaultDB& db,
                                 const std::map<std::string, std::string>& refs) {
  if (refs.empty()) return 0;
  auto s = TOLV_TRY(db.Acquire());
  auto msgs = TOLV_TRY(SelectRows<Message>(s, "WHERE content LIKE ? OR images LIKE ? ORDER BY id",
                                           {"%/images/%", "%/images/%"}));
  int64_t changed = 0;
  for (const Message& m : msgs) {
    std::string content = m.Content, images = m.ImagesJSON;
    for (const auto& [from, to] : refs) {
      content = ReplaceAll(std::move(content), from, to);
      images = ReplaceAll(std::move(images), from, to);
    }
    if (content == m.Content && images == m.ImagesJSON) continue;
    auto r = UpdateColumns(s, "messages", {{"content", content}, {"images", images}}, "id = ?",
                           {m.ID}, false);
    if (!r) return Fail(r.error());
    ++changed;
  }
  return changed;
}

}  // namespace tolv::models
