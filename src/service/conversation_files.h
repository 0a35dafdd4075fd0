// Conversation files "personal/chat/<uuid>.chat.json": the truth of each chat conversation,
// of which the conversation and message rows are an index. Their JSON form, the content hash
// the rows carry, and the atomic writer and the reader beneath the vault's confined folder.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "base/json_fwd.h"
#include "models/db_time.h"
#include "models/rows.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

inline constexpr std::string_view kChatFileSuffix = ".chat.json";

struct ConversationFileMessage {
  std::string id{};  // the message's uuid
  std::string role{};
  std::string content{};
  std::vector<std::string> images{};
  std::string linked_doc{};
  std::vector<models::ToolEvent> tool_events{};
  std::string model{};
  std::optional<models::TokenUsage> usage{};
  models::Time created_at{};
};

struct ConversationFile {
  std::string id{};  // informational: the file-name stem is the conversation's identity
  std::string title{};
  models::Time created_at{};
  models::Time updated_at{};
  std::vector<ConversationFileMessage> messages{};
};

// A version 7 UUID in canonical lower-case form (a random version 4 one if no clock).
std::string NewUuid();

// "personal/chat/<uuid>.chat.json"; an error when `uuid` cannot be a file name.
Result<vault::RelPath> ChatFileRel(std::string_view uuid);
// The absolute path of the conversation file of `uuid` in the scope's vault.
std::string ChatFilePath(const VaultScope& scope, std::string_view uuid);

// The file's JSON object (keys in file order, optional members only when set).
base::Json ConversationFileJson(const ConversationFile& file);
// The file's bytes: two-space indentation and one final line feed.
std::string MarshalConversationFile(const ConversationFile& file);
// 64 hex digits of the SHA-256 of the compact {"title","messages"} object; id and the
// conversation's times are not hashed, each message's created_at is.
std::string ContentHashOf(const ConversationFile& file);
// The bytes and the content hash together, building the messages' JSON once.
struct EncodedConversationFile {
  std::string bytes{};
  std::string hash{};
};
EncodedConversationFile EncodeConversationFile(const ConversationFile& file);

// What the last encoding of one conversation leaves for the next: its title and messages, the
// indented text of the message list and the hash state after the messages. An append, whose
// title and earlier messages are unchanged, then encodes only the new message.
struct ConversationEncodingMemo {
  bool valid = false;
  std::string title{};
  std::string hash{};  // the content hash of the title and messages below
  std::vector<ConversationFileMessage> messages{};
  std::string list{};           // the messages as they sit in the file, without the brackets
  base::Sha256Stream hashed{};  // the hashed object up to the end of the last message
};
// The same bytes and hash as EncodeConversationFile(file), reusing `memo` when `file` extends
// the messages it holds (else encoding all of them), and leaving `memo` describing `file`.
EncodedConversationFile EncodeConversationFile(const ConversationFile& file,
                                               ConversationEncodingMemo& memo);
// The encoding of the memo's messages followed by `added`, with the id, title and times of
// `head` (whose own messages are not looked at); leaves `memo` describing that file. Only for
// a valid memo of `head`'s title.
EncodedConversationFile EncodeConversationFileAppending(const ConversationFile& head,
                                                        const ConversationFileMessage& added,
                                                        ConversationEncodingMemo& memo);
// Parses file bytes; unknown keys are ignored and missing ones left empty.
Result<ConversationFile> ParseConversationFile(std::string_view bytes);

// The file built from rows: id from the row's uuid; a message row without msg_uuid gets a
// fresh one here (the row is not changed).
ConversationFile ConversationFileOf(const models::Conversation& row,
                                    const std::vector<models::Message>& messages);
ConversationFileMessage MessageFileOf(const models::Message& row);
// The message row of a file message (no ids set).
models::Message MessageRowOf(const ConversationFileMessage& m);

// Replaces the file atomically (mode 0600) under the path's sync lock, only when sync allows
// the write, offering the previous bytes to the version history first.
Status WriteConversationFile(const VaultScope& scope, std::string_view uuid,
                             const ConversationFile& file);
// The same with the bytes given; `written`, when set, receives the new file's status, taken
// under the path lock.
Status WriteConversationBytes(const VaultScope& scope, std::string_view uuid,
                              std::string_view bytes, struct stat* written = nullptr);
// Reads and parses the file; a missing file gives the bare not-exist error.
Result<ConversationFile> ReadConversationFile(const VaultScope& scope, std::string_view uuid);

}  // namespace tolv::service
