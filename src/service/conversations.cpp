#include "service/conversations.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/confined.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "models/derived.h"
#include "service/conversation_files.h"
#include "service/state_files.h"
#include "service/sync_side.h"

namespace tolv::service {
namespace {

// The trash folder below the vault folder (the trash module itself reaches this store).
constexpr std::string_view kTrashFolder = ".trash";

// One mutex per conversation file. The sync path lock covers only the file write, so two
// appends could otherwise both read the same rows and the later write would drop the
// earlier message; this one spans the read of the rows, the write and the row update.
class ConversationLocks {
 public:
  struct Held {
    std::shared_ptr<std::mutex> mu;
    std::unique_lock<std::mutex> lock;
  };
  Held Lock(const std::string& path) {
    std::shared_ptr<std::mutex> mu;
    {
      std::lock_guard l(mu_);
      if (map_.size() > 256)
        std::erase_if(map_, [](const auto& kv) { return kv.second.expired(); });
      auto& slot = map_[path];
      mu = slot.lock();
      if (!mu) {
        mu = std::make_shared<std::mutex>();
        slot = mu;
      }
    }
    std::unique_lock<std::mutex> lock(*mu);
    return {std::move(mu), std::move(lock)};
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> map_;
};

ConversationLocks& Locks() {
  static auto* locks = new ConversationLocks();  // never destroyed: used up to exit
  return *locks;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a file's status says about its content: a replacement (a new inode) or an edit in
// place (new times) changes it.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const struct stat& st) {
  auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// The content hash of each file as this process last wrote or read it, by its status, so an
// append need not read and hash the whole file again to learn that the rows are in line.
class HashCache {
 public:
  void Put(const std::string& path, const struct stat& st, std::string hash) {
    std::lock_guard l(mu_);
    if (map_.size() > 4096) map_.clear();
    map_[path] = {StampOf(st), std::move(hash)};
  }
  std::optional<std::string> Get(const std::string& path, const struct stat& st) {
    std::lock_guard l(mu_);
    auto it = map_.find(path);
    if (it == map_.end() || !(it->second.first == StampOf(st))) return std::nullopt;
    return it->second.second;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::pair<Stamp, std::string>> map_;
};

HashCache& Hashes() {
  static auto* cache = new HashCache();  // never destroyed: used up to exit
  return *cache;
}

// The encodings of the conversations last written, so an append encodes only its message.
// A memo is used only under its conversation's lock; this mutex guards the map alone. Memos
// are per vault generation: rows changed while the vault opened never meet an older memo.
class EncodingMemos {
 public:
  std::shared_ptr<ConversationEncodingMemo> For(const VaultScope& scope, const std::string& path) {
    std::string key = fmt::format("{}:{}", scope.gen, path);
    std::lock_guard l(mu_);
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    // Each memo holds about twice its file: a few conversations in use at once is enough.
    if (map_.size() >= kMaxMemos) map_.erase(map_.begin());
    return map_[key] = std::make_shared<ConversationEncodingMemo>();
  }

 private:
  static constexpr size_t kMaxMemos = 4;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<ConversationEncodingMemo>> map_;
};

EncodingMemos& Memos() {
  static auto* memos = new EncodingMemos();  // never destroyed: used up to exit
  return *memos;
}

// Encodes the file of the conversation at `path`, whose lock the caller holds.
EncodedConversationFile EncodeLocked(const VaultScope& scope, const std::string& path,
                                     const ConversationFile& file) {
  std::shared_ptr<ConversationEncodingMemo> memo = Memos().For(scope, path);
  return EncodeConversationFile(file, *memo);
}

// Writes the file and remembers its hash by the status it was written with.
Status WriteAndRemember(const VaultScope& scope, const std::string& uuid,
                        const EncodedConversationFile& enc) {
  struct stat st{};
  TOLV_CHECK(WriteConversationBytes(scope, uuid, enc.bytes, &st));
  Hashes().Put(ChatFilePath(scope, uuid), st, enc.hash);
  return Ok();
}

std::string TrashNameOf(std::string_view uuid) {
  return fmt::format("{}_{}{}", NowNs(), uuid, kChatFileSuffix);
}

// The conversation row, refusing one without a uuid: it has no file to write.
Result<models::Conversation> LoadRow(const VaultScope& scope, int64_t id) {
  models::Conversation row = TOLV_TRY(models::GetConversation(scope.db, id));
  if (row.uuid.empty()) return Failf("conversation {} has no uuid", id);
  return row;
}

Status InsertConversationFromFile(const VaultScope& scope, std::string_view uuid,
                                  const ConversationFile& file, const std::string& hash) {
  models::Conversation row;
  row.title = file.title;
  row.uuid = std::string(uuid);
  row.content_hash = hash;
  row.created_at = file.created_at;
  row.updated_at = file.updated_at;
  std::vector<models::Message> messages;
  messages.reserve(file.messages.size());
  for (const auto& m : file.messages) messages.push_back(MessageRowOf(m));
  return models::IndexConversationRows(scope.db, row, messages);
}

Status ReconcileLocked(const VaultScope& scope, std::string_view uuid) {
  vault::RelPath rel = TOLV_TRY(ChatFileRel(uuid));
  auto root = TOLV_TRY(scope.OpenRoot());
  std::string path = scope.DocPath(rel);
  auto st = root.Lstat(rel.Str());
  if (st) {
    if (auto known = Hashes().Get(path, *st)) {
      auto found = TOLV_TRY(models::FindConvByUUID(scope.db, uuid));
      if (found && found->content_hash == *known) return Ok();
    }
  }
  ConversationFile file = TOLV_TRY(ReadConversationFile(scope, uuid));
  std::string hash = ContentHashOf(file);
  // The status from before the read: a change since then shows as a different status.
  if (st) Hashes().Put(path, *st, hash);
  auto found = TOLV_TRY(models::FindConvByUUID(scope.db, uuid));
  if (!found) return InsertConversationFromFile(scope, uuid, file, hash);
  if (found->content_hash == hash) return Ok();
  models::Conversation row = *found;
  row.title = file.title;
  row.content_hash = hash;
  row.created_at = file.created_at;
  row.updated_at = file.updated_at;
  std::vector<models::Message> messages;
  messages.reserve(file.messages.size());
  for (const auto& m : file.messages) messages.push_back(MessageRowOf(m));
  return models::IndexConversationRows(scope.db, row, messages);
}

// Opens a change of the conversation's file: fetches a cloud-only copy, marks sync activity
// and brings the rows in line with the file (under the conversation's lock, held by the caller). A
// missing file is fine: the rows are then the only copy and the change writes the file anew from
// them.
struct Mutation {
  base::ScopedRelease release;
  bool file_present = false;  // then the rows carry the file's hash
};
Result<Mutation> BeginConversationMutation(const Context& ctx, const VaultScope& scope,
                                           const std::string& uuid) {
  auto [release, st] = BeginCacheMutation(ctx, ChatFilePath(scope, uuid));
  if (!st) return Fail(st.error());
  bool present = true;
  if (auto r = ReconcileLocked(scope, uuid); !r) {
    if (!Is(r.error(), base::kErrNotExist)) return Fail(r.error());
    present = false;
  }
  return Mutation{std::move(release), present};
}

// Gives the row and its messages the uuids a file needs; logs and fails on the first error.
bool AssignUuids(const VaultScope& scope, models::Conversation& row,
                 std::vector<models::Message>* messages, std::string_view what) {
  if (row.uuid.empty()) {
    std::string uuid = NewUuid();
    if (auto st = models::SetConversationUUID(scope.db, row.id, uuid); !st) {
      LOG_WARN("[conv] migrate: set uuid on {}conversation {}: {}", what, row.id,
               base::QuoteText(st.error().message()));
      return false;
    }
    row.uuid = uuid;
  }
  if (messages == nullptr) return true;
  for (auto& m : *messages) {
    if (!m.msg_uuid.empty()) continue;
    std::string uuid = NewUuid();
    if (auto st = models::SetMessageUUID(scope.db, m.id, uuid); !st) {
      LOG_WARN("[conv] migrate: set msg_uuid on message {}: {}", m.id,
               base::QuoteText(st.error().message()));
      return false;
    }
    m.msg_uuid = uuid;
  }
  return true;
}

void MigrateLive(const VaultScope& scope, models::Conversation row) {
  if (!AssignUuids(scope, row, nullptr, "")) return;
  auto root = scope.OpenRoot();
  auto rel = ChatFileRel(row.uuid);
  if (!rel) {
    LOG_WARN("[conv] migrate: conversation {}: {}", row.id, base::QuoteText(rel.error().message()));
    return;
  }
  if (root && root->Lstat(rel->Str())) return;  // already has its file
  auto messages = models::GetMessages(scope.db, row.id);
  if (!messages) {
    LOG_WARN("[conv] migrate: get messages for conversation {}: {}", row.id,
             base::QuoteText(messages.error().message()));
    return;
  }
  if (!AssignUuids(scope, row, &*messages, "")) return;
  ConversationFile file = ConversationFileOf(row, *messages);
  row.content_hash = ContentHashOf(file);
  if (auto st = WriteConversationFile(scope, row.uuid, file); !st) {
    LOG_WARN("[conv] migrate: write file for conversation {}: {}", row.id,
             base::QuoteText(st.error().message()));
    return;
  }
  if (auto st = models::UpdateConversationPrimary(scope.db, row); !st)
    LOG_WARN("[conv] migrate: update content_hash for conversation {}: {}", row.id,
             base::QuoteText(st.error().message()));
}

void MigrateDeleted(const VaultScope& scope, models::Conversation row) {
  if (!AssignUuids(scope, row, nullptr, "soft-deleted ")) return;
  auto messages = models::GetMessages(scope.db, row.id);
  if (!messages) {
    LOG_WARN("[conv] migrate: get messages for soft-deleted conversation {}: {}", row.id,
             base::QuoteText(messages.error().message()));
    return;
  }
  if (!AssignUuids(scope, row, &*messages, "soft-deleted ")) return;
  ConversationFile file = ConversationFileOf(row, *messages);
  auto root = scope.OpenRoot();
  if (!root) {
    LOG_WARN("[conv] migrate: create trash dir: {}", base::QuoteText(root.error().message()));
    return;
  }
  std::string trash(kTrashFolder);
  if (auto st = base::ConfinedStatus(root->MkdirAll(trash, 0755), "mkdir", *root, trash); !st) {
    LOG_WARN("[conv] migrate: create trash dir: {}", base::QuoteText(st.error().message()));
    return;
  }
  std::string trash_name = TrashNameOf(row.uuid);
  std::string data = MarshalConversationFile(file);
  // Through the atomic writer: a crash never leaves a half-written item in the trash.
  if (auto st = base::WritePrivateFile(*root, base::JoinPath(trash, trash_name), data,
                                       {.mode = 0644, .dir_mode = 0755});
      !st) {
    LOG_WARN("[conv] migrate: write soft-deleted conversation {} to trash: {}", row.id,
             base::QuoteText(st.error().message()));
    return;
  }
  models::TrashDoc rec;
  rec.kind = "chat";
  rec.title = row.title;
  rec.rel_path = fmt::format("personal/chat/{}{}", row.uuid, kChatFileSuffix);
  rec.trash_name = trash_name;
  rec.file_size = static_cast<int64_t>(data.size());
  if (auto st = models::CreateTrashDoc(scope.db, rec); !st) {
    LOG_WARN("[conv] migrate: record trash for soft-deleted conversation {}: {}", row.id,
             base::QuoteText(st.error().message()));
    return;
  }
  if (auto st = models::DeleteConversationMessages(scope.db, row.id); !st) {
    LOG_WARN("[conv] migrate: delete messages of soft-deleted conversation {}: {}", row.id,
             base::QuoteText(st.error().message()));
    return;
  }
  if (auto st = models::DeleteConversation(scope.db, row.id); !st)
    LOG_WARN("[conv] migrate: delete soft-deleted conversation {}: {}", row.id,
             base::QuoteText(st.error().message()));
}

}  // namespace

Result<models::Conversation> CreateConversation(const VaultScope& scope, std::string_view title) {
  models::Time now = models::Time::Now();
  models::Conversation row;
  row.title = std::string(title);
  row.uuid = NewUuid();
  row.created_at = now;
  row.updated_at = now;
  std::string path = ChatFilePath(scope, row.uuid);
  auto held = Locks().Lock(path);
  EncodedConversationFile enc = EncodeLocked(scope, path, ConversationFileOf(row, {}));
  row.content_hash = enc.hash;
  TOLV_CHECK(WriteAndRemember(scope, row.uuid, enc));
  TOLV_CHECK(models::InsertConversation(scope.db, row));
  return row;
}

Result<models::Message> AddMessage(const Context& ctx, const VaultScope& scope,
                                   int64_t conversation_id, NewMessage msg) {
  std::string uuid = TOLV_TRY(LoadRow(scope, conversation_id)).uuid;
  std::string path = ChatFilePath(scope, uuid);
  auto held = Locks().Lock(path);
  Mutation mutation = TOLV_TRY(BeginConversationMutation(ctx, scope, uuid));
  models::Conversation row = TOLV_TRY(LoadRow(scope, conversation_id));
  if (row.uuid != uuid) return Failf("conversation {} changed its uuid", conversation_id);
  // When the file is still the one last encoded here (the rows, in line with it, carry that
  // encoding's hash), its messages are the memo's and need not be loaded and encoded again.
  std::shared_ptr<ConversationEncodingMemo> memo = Memos().For(scope, path);
  bool reuse = mutation.file_present && memo->valid && memo->hash == row.content_hash &&
               memo->title == row.title;
  std::vector<models::Message> messages;
  if (!reuse) messages = TOLV_TRY(models::GetMessages(scope.db, conversation_id));

  models::Time now = models::Time::Now();
  models::Message m;
  m.conversation_id = conversation_id;
  m.role = std::move(msg.role);
  m.msg_uuid = NewUuid();
  m.content = std::move(msg.content);
  m.images = std::move(msg.images);
  m.tool_events = std::move(msg.tool_events);
  m.model = std::move(msg.model);
  m.usage = msg.usage;
  m.linked_doc = std::move(msg.linked_doc);
  m.created_at = now;

  row.updated_at = now;
  EncodedConversationFile enc;
  if (reuse) {
    enc = EncodeConversationFileAppending(ConversationFileOf(row, {}), MessageFileOf(m), *memo);
  } else {
    messages.push_back(m);
    enc = EncodeConversationFile(ConversationFileOf(row, messages), *memo);
  }
  row.content_hash = enc.hash;
  TOLV_CHECK(WriteAndRemember(scope, uuid, enc));
  TOLV_CHECK(models::AppendConversationMessage(scope.db, row, m));
  return m;
}

Result<bool> DeleteTrailingAssistant(const Context& ctx, const VaultScope& scope,
                                     int64_t conversation_id) {
  std::string uuid = TOLV_TRY(LoadRow(scope, conversation_id)).uuid;
  std::string path = ChatFilePath(scope, uuid);
  auto held = Locks().Lock(path);
  Mutation mutation = TOLV_TRY(BeginConversationMutation(ctx, scope, uuid));
  models::Conversation row = TOLV_TRY(LoadRow(scope, conversation_id));
  std::vector<models::Message> messages = TOLV_TRY(models::GetMessages(scope.db, conversation_id));
  if (messages.empty() || messages.back().role != "assistant") return false;
  messages.pop_back();
  EncodedConversationFile enc = EncodeLocked(scope, path, ConversationFileOf(row, messages));
  row.content_hash = enc.hash;
  TOLV_CHECK(WriteAndRemember(scope, row.uuid, enc));
  bool removed = TOLV_TRY(models::DeleteTrailingAssistant(scope.db, conversation_id));
  TOLV_CHECK(models::UpdateConversationPrimary(scope.db, row));
  return removed;
}

Status DeleteConversation(const VaultScope& scope, int64_t conversation_id) {
  models::Conversation row = TOLV_TRY(LoadRow(scope, conversation_id));
  vault::RelPath rel = TOLV_TRY(ChatFileRel(row.uuid));
  std::string path = scope.DocPath(rel);
  auto held = Locks().Lock(path);
  base::ScopedRelease release =
      TOLV_TRY(Sync()->begin_local_delete(scope.paths.document_dir, path));
  auto root = TOLV_TRY(scope.OpenRoot());

  auto st = root.Lstat(rel.Str());
  if (!st && st.error() != ENOENT)
    return Fail(
        Wrap("stat conversation file", base::ConfinedError("lstat", root, rel.Str(), st.error())));
  std::string trash(kTrashFolder);
  if (auto made = base::ConfinedStatus(root.MkdirAll(trash, 0755), "mkdir", root, trash); !made)
    return Fail(Wrap("create trash dir", made.error()));
  std::string trash_name = TrashNameOf(row.uuid);
  std::string entry = base::JoinPath(trash, trash_name);

  // Without its file the rows are the only copy: the trash gets a file built from them, so
  // the record can still be restored.
  std::string rebuilt;
  if (!st) {
    auto messages = TOLV_TRY(models::GetMessages(scope.db, conversation_id));
    rebuilt = MarshalConversationFile(ConversationFileOf(row, messages));
    if (auto w = base::WritePrivateFile(root, entry, rebuilt, {.mode = 0600, .dir_mode = 0755}); !w)
      return Fail(Wrap("move to trash", w.error()));
  }

  // The record goes in before the file moves and is taken back when the move fails, so an
  // item in the trash is never without the record that shows and restores it.
  models::TrashDoc rec;
  rec.kind = "chat";
  rec.title = row.title;
  rec.rel_path = rel.Str();
  rec.trash_name = trash_name;
  rec.file_size = st ? static_cast<int64_t>(st->st_size) : static_cast<int64_t>(rebuilt.size());
  if (auto stored = models::CreateTrashDoc(scope.db, rec); !stored) {
    if (!st) (void)root.Unlink(entry);
    return Fail(Wrap("record trash", stored.error()));
  }
  if (st) {
    if (int rc = root.RenameNoReplace(rel.Str(), entry); rc != 0) {
      if (auto undone = models::DeleteTrashDoc(scope.db, rec.id); !undone)
        LOG_WARN("[conv] delete: trash record rollback failed (id={}): {}", rec.id,
                 base::QuoteText(undone.error().message()));
      return Fail(Wrap("move to trash", base::ConfinedError("rename", root, rel.Str(), rc)));
    }
  }
  TOLV_CHECK(models::DeleteConversationMessages(scope.db, conversation_id));
  TOLV_CHECK(models::DeleteConversation(scope.db, conversation_id));
  LOG_INFO("[conv] deleted to trash (path={}, trash={})", base::PathKey(rel.Str()), rec.id);
  return Ok();
}

Status ReconcileOneConversationFile(const VaultScope& scope, std::string_view uuid) {
  auto held = Locks().Lock(ChatFilePath(scope, uuid));
  return ReconcileLocked(scope, uuid);
}

void ReconcileConversations(const VaultScope& scope) {
  auto root = scope.OpenRoot();
  if (!root) {
    LOG_WARN("[conv] reconcile: read chat dir: {}", base::QuoteText(root.error().message()));
    return;
  }
  auto names = root->ReadDir("personal/chat");
  if (!names) {
    if (names.error() != ENOENT)
      LOG_WARN(
          "[conv] reconcile: read chat dir: {}",
          base::QuoteText(
              base::ConfinedError("readdir", *root, "personal/chat", names.error()).message()));
    return;
  }
  for (const std::string& name : *names) {
    if (!name.ends_with(kChatFileSuffix) || name.size() == kChatFileSuffix.size()) continue;
    std::string rel = base::JoinPath("personal/chat", name);
    auto st = root->Lstat(rel);
    if (!st || !S_ISREG(st->st_mode)) continue;
    if (!scope.StillCurrent()) return;
    std::string uuid = name.substr(0, name.size() - kChatFileSuffix.size());
    if (auto r = ReconcileOneConversationFile(scope, uuid); !r)
      LOG_WARN("[conv] reconcile: file {}: {}", base::PathKey(rel),
               base::QuoteText(r.error().message()));
  }
  auto live = models::ListLiveConversations(scope.db);
  if (!live) {
    LOG_WARN("[conv] reconcile: list conversations: {}", base::QuoteText(live.error().message()));
    return;
  }
  for (const auto& row : *live) {
    if (row.uuid.empty()) {
      LOG_INFO("[conv] reconcile: conversation {} has empty uuid, skipping", row.id);
      continue;
    }
    auto rel = ChatFileRel(row.uuid);
    if (rel && root->Lstat(rel->Str())) continue;
    LOG_INFO("[conv] reconcile: orphan conversation {} (uuid={}) has no file; leaving in place",
             row.id, base::QuoteText(row.uuid));
  }
}

void MigrateConversationsToFiles(const VaultScope& scope) {
  auto live = models::ListLiveConversations(scope.db);
  if (!live) {
    LOG_WARN("[conv] migrate: list live conversations: {}",
             base::QuoteText(live.error().message()));
    return;
  }
  for (const auto& row : *live) MigrateLive(scope, row);
  auto deleted = models::ListLegacySoftDeletedConversations(scope.db);
  if (!deleted) {
    LOG_WARN("[conv] migrate: list soft-deleted conversations: {}",
             base::QuoteText(deleted.error().message()));
    return;
  }
  for (const auto& row : *deleted) MigrateDeleted(scope, row);
}

}  // namespace tolv::service
