// Queries of the conversations and messages tables, their JSON list columns, the repair of
// inflated conversation times and the rewrite of legacy image references.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/rows.h"

namespace tolv::models {

// Inserts a conversation row with the insert rules (sets c.ID and zero times).
Status InsertConversation(const VaultDB& db, Conversation& c);
// Deletes the conversation row (its messages are left to DeleteConversationMessages).
Status DeleteConversation(const VaultDB& db, int64_t id);

// The row with that id, or the not-found condition.
Result<Conversation> GetConversation(const VaultDB& db, int64_t id);
Result<Conversation> FindConvByID(const VaultDB& db, int64_t id);
// The first row (by id) with that uuid; not found gives nullopt without error.
Result<std::optional<Conversation>> FindConvByUUID(const VaultDB& db, std::string_view uuid);
// Every row (soft-deleted included), newest update first.
Result<std::vector<Conversation>> ListConversations(const VaultDB& db);
Result<std::vector<Conversation>> ListConversationsSince(const VaultDB& db, const Time& t);
// Rows since `t` that have topics but no topic tokens.
Result<std::vector<Conversation>> ListConvsTokensMissing(const VaultDB& db, const Time& t);
// Rows since `t` updated strictly after their topics were computed.
Result<std::vector<Conversation>> ListConvsTopicsStale(const VaultDB& db, const Time& t);
Result<std::vector<Conversation>> ListLiveConversations(const VaultDB& db);
Result<std::vector<Conversation>> ListLegacySoftDeletedConversations(const VaultDB& db);

// Column updates (updated_at only where named); a missing row is not an error.
Status UpdateConversationPrimary(const VaultDB& db, const Conversation& c);
Status UpdateConvTopics(const VaultDB& db, int64_t id, std::string_view topics,
                        std::string_view topic_tokens, const Time& topics_at);
Status UpdateConvHistorySummary(const VaultDB& db, int64_t id, std::string_view summary,
                                int64_t upto_msg_id);
Status UpdateConvTopicTokens(const VaultDB& db, int64_t id, std::string_view topic_tokens);
Status ResetConversationDerived(const VaultDB& db, int64_t id);
Status SetConversationUUID(const VaultDB& db, int64_t id, std::string_view uuid);

// Sets updated_at back to the newest message's time where it lies more than 60 s later.
// Returns how many were repaired; only a failure to list conversations is an error.
Result<int64_t> RepairInflatedConvUpdatedAt(const VaultDB& db);

// Messages of a conversation in id order with Images, ToolEvents and Usage decoded
// (undecodable JSON is dropped).
Result<std::vector<Message>> GetMessages(const VaultDB& db, int64_t conversation_id);
// Encodes the JSON columns and inserts `m` (sets m.ID).
Status InsertMessage(const VaultDB& db, Message& m);
Status SetMessageUUID(const VaultDB& db, int64_t message_id, std::string_view uuid);
// Deletes the conversation's last message when its role is exactly "assistant".
Result<bool> DeleteTrailingAssistant(const VaultDB& db, int64_t conversation_id);
Status DeleteConversationMessages(const VaultDB& db, int64_t conversation_id);

// Indexes a conversation from its file in one transaction, so a failure leaves no row whose
// hash claims messages it lacks. With c.id 0 the row is inserted (c.id set); otherwise its
// messages are replaced, its title, hash and times stored and its derived columns cleared.
// Sets the ids of `messages`, whose conversation id is taken from `c`.
Status IndexConversationRows(const VaultDB& db, Conversation& c, std::vector<Message>& messages);
// Inserts `m` and stores the title, hash and times of `c` in one transaction (sets m.id).
Status AppendConversationMessage(const VaultDB& db, const Conversation& c, Message& m);

// Applies every old→new pair to the whole references (base::RewriteRefs) in the content and
// images text of messages that mention "/images/". Returns the number of changed messages.
Result<int64_t> RewriteImageRefs(const VaultDB& db, const std::map<std::string, std::string>& refs);

// The JSON columns of `m` from its lists (left as they are when a list is empty).
void EncodeMessageJSON(Message& m);
// The lists of `m` from its JSON columns.
void DecodeMessageJSON(Message& m);

}  // namespace tolv::models
