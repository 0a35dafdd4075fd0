// The conversation store: creating a conversation, appending a message, dropping a trailing
// reply and deleting into the trash, each writing the conversation file first and the rows
// second; and the reconcile that brings the rows back in line with the files, with the
// migration of conversations that older vaults kept only in the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "models/rows.h"
#include "service/vault_scope.h"

namespace tolv::service {

struct NewMessage {
  std::string role{};
  std::string content{};
  std::vector<std::string> images{};
  std::optional<models::TokenUsage> usage{};
  std::vector<models::ToolEvent> tool_events{};
  std::string model{};
  std::string linked_doc{};
};

// Writes the new conversation's file (no messages) and inserts its row.
Result<models::Conversation> CreateConversation(const VaultScope& scope, std::string_view title);
// Appends a message to the file and the rows. Changes of one conversation are serialised
// from the read of its rows to their update, so concurrent appends never lose one.
Result<models::Message> AddMessage(const Context& ctx, const VaultScope& scope,
                                   int64_t conversation_id, NewMessage msg);
// Drops the newest message when it is the assistant's; false when there was none to drop.
Result<bool> DeleteTrailingAssistant(const Context& ctx, const VaultScope& scope,
                                     int64_t conversation_id);
// Moves the file to the trash with a record of kind "chat", then deletes the rows.
Status DeleteConversation(const VaultScope& scope, int64_t conversation_id);

// Brings the rows of `uuid` in line with its file: inserts them when missing, rebuilds them
// (clearing topics and summary) when the hash differs. A missing file is the not-exist error.
Status ReconcileOneConversationFile(const VaultScope& scope, std::string_view uuid);
// Every file of the chat folder, then logs the rows without a file (never deleting them).
void ReconcileConversations(const VaultScope& scope);
// Writes a file for each live conversation that has none and moves soft-deleted ones into
// the trash. Idempotent; failures are logged per conversation.
void MigrateConversationsToFiles(const VaultScope& scope);

}  // namespace tolv::service
