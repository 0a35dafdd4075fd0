/*
 * Turns conversations from database rows into their JSON files and back, and reads and writes
 * those files inside the vault. Rows become a ConversationFile, which is encoded to indented text
 * together with a hash over a compact form of the title and messages only. An encoding memo keeps
 * the text and running hash of messages already encoded, so a growing conversation costs only its
 * new messages; the pieces it joins have to give the same bytes and hash as encoding the file in
 * one go. Writing takes the path's sync lock first and then checks that sync writes are allowed.
 */
#include "service/conversation_files.h"

#include <chrono>
#include <cstdint>

#include "base/confined.h"
#include "base/hash.h"
#include "base/json_util.h"
#include "base/json_writer.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/scoped_release.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "service/hooks.h"

namespace tolv::service {
namespace {

using base::Json;

// Relative to the vault root. ChatFilePath builds its path from scope.paths.chat_dir instead, so
// both must mean the same folder.
constexpr std::string_view kChatFolder = "personal/chat";

// kind and path are written even when empty, the rest only when filled. The parser reads a missing
// key as empty, so nothing is lost on the way back.
Json ToolEventJson(const models::ToolEvent& e) {
  Json j = Json::object();
  j["kind"] = e.kind;
  j["path"] = e.path;
  if (!e.hits.empty()) j["hits"] = e.hits;
  if (!e.mermaid.empty()) j["mermaid"] = e.mermaid;
  if (!e.content.empty()) j["content"] = e.content;
  return j;
}

// Both the file text and the content hash are built from this, so a changed key or omission rule
// also changes the hash of conversations that did not change. A new field belongs in ParseMessage
// and SameInFile too.
Json MessageJson(const ConversationFileMessage& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["role"] = m.role;
  j["content"] = m.content;
  if (!m.images.empty()) j["images"] = m.images;
  if (!m.linked_doc.empty()) j["linked_doc"] = m.linked_doc;
  if (!m.tool_events.empty()) {
    Json events = Json::array();
    for (const auto& e : m.tool_events) events.push_back(ToolEventJson(e));
    j["tool_events"] = std::move(events);
  }
  if (!m.model.empty()) j["model"] = m.model;
  // Depends on usage being set, not on its counts, so a usage of 0 and 0 is still written.
  if (m.usage)
    j["usage"] = Json::object({{"prompt", m.usage->prompt}, {"completion", m.usage->completion}});
  j["created_at"] = m.created_at.Rfc3339();
  return j;
}

Json MessagesJson(const std::vector<ConversationFileMessage>& messages) {
  Json arr = Json::array();
  for (const auto& m : messages) arr.push_back(MessageJson(m));
  return arr;
}

// Field readers for the parser: a missing key or null leaves the value empty, a value of
// another type is an error.
Status GetString(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Failf("{}: not a string", key);
  out = it->get<std::string>();
  return Ok();
}

// An empty string counts as missing and leaves the time as it was.
Status GetTime(const Json& obj, const char* key, models::Time& out) {
  std::string text;
  TOLV_CHECK(GetString(obj, key, text));
  if (!text.empty()) out = models::Time::Parse(text);
  return Ok();
}

// The list may be missing or null, but a null among its elements is an error. Elements are
// appended as they are read, so after an error out may hold the ones before the bad one.
Status GetStrings(const Json& obj, const char* key, std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_array()) return Failf("{}: not an array", key);
  for (const auto& v : *it) {
    if (!v.is_string()) return Failf("{}: not a list of strings", key);
    out.push_back(v.get<std::string>());
  }
  return Ok();
}

Status GetInt(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  // A number written with a fraction, such as 12.0, is refused as well.
  if (!it->is_number_integer()) return Failf("{}: not an integer", key);
  out = it->get<int64_t>();
  return Ok();
}

// Unknown keys are ignored, while a known key of the wrong type fails the message and with it the
// whole file.
Result<ConversationFileMessage> ParseMessage(const Json& j) {
  if (!j.is_object()) return Fail(Error("messages: not an object"));
  ConversationFileMessage m;
  TOLV_CHECK(GetString(j, "id", m.id));
  TOLV_CHECK(GetString(j, "role", m.role));
  TOLV_CHECK(GetString(j, "content", m.content));
  TOLV_CHECK(GetStrings(j, "images", m.images));
  TOLV_CHECK(GetString(j, "linked_doc", m.linked_doc));
  TOLV_CHECK(GetString(j, "model", m.model));
  TOLV_CHECK(GetTime(j, "created_at", m.created_at));
  if (auto it = j.find("tool_events"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(Error("tool_events: not an array"));
    for (const auto& e : *it) {
      if (!e.is_object()) return Fail(Error("tool_events: not an object"));
      models::ToolEvent ev;
      TOLV_CHECK(GetString(e, "kind", ev.kind));
      TOLV_CHECK(GetString(e, "path", ev.path));
      TOLV_CHECK(GetStrings(e, "hits", ev.hits));
      TOLV_CHECK(GetString(e, "mermaid", ev.mermaid));
      TOLV_CHECK(GetString(e, "content", ev.content));
      m.tool_events.push_back(std::move(ev));
    }
  }
  // An empty object still sets usage, whereas null or a missing key leaves it unset; the encoder
  // keeps the two cases apart.
  if (auto it = j.find("usage"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail(Error("usage: not an object"));
    models::TokenUsage u;
    TOLV_CHECK(GetInt(*it, "prompt", u.prompt));
    TOLV_CHECK(GetInt(*it, "completion", u.completion));
    m.usage = u;
  }
  return m;
}

// For 16 bytes the hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12
// digits.
std::string FormatUuid(std::string bytes) {
  std::string hex;
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    // char may be signed, and a byte from 0x80 up would then give a negative index into kHex.
    auto b = static_cast<unsigned char>(bytes[i]);
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  return hex;
}

}  // namespace

// Builds a version 7 UUID: milliseconds since 1970 in the first six bytes, random bits in the rest
// apart from the version and variant, so ids sort by the millisecond they were made in. With a
// clock at or before 1970 it falls back to a random version 4.
std::string NewUuid() {
  std::string b = base::RandomBytes(16);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  if (ms > 0) {
    // Stores the time with the highest byte first, which the sort order needs. For example
    // 1700000000000 ms is 0x018BCFE56800, so the id begins with "018bcfe5-6800-7".
    for (int i = 0; i < 6; ++i) b[5 - i] = static_cast<char>((ms >> (8 * i)) & 0xFF);
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x70);
  } else {
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  }
  // Sets the top two bits to 10, the standard variant, so the fourth group starts with 8, 9, a or
  // b.
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  return FormatUuid(std::move(b));
}

// The id becomes a file name, so it must be a single path component. The separator list is given
// its length of 3 because it ends in a NUL that would otherwise not be counted. The id need not
// have the form of a UUID.
Result<vault::RelPath> ChatFileRel(std::string_view uuid) {
  if (uuid.empty() || uuid == "." || uuid == ".." ||
      uuid.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return Failf("invalid conversation id {:?}", std::string(uuid));
  return vault::RelPath::Parse(fmt::format("{}/{}{}", kChatFolder, uuid, kChatFileSuffix));
}

std::string ChatFilePath(const VaultScope& scope, std::string_view uuid) {
  return base::JoinPath(scope.paths.chat_dir, fmt::format("{}{}", uuid, kChatFileSuffix));
}

Json ConversationFileJson(const ConversationFile& file) {
  Json j = Json::object();
  j["id"] = file.id;
  j["title"] = file.title;
  j["created_at"] = file.created_at.Rfc3339();
  j["updated_at"] = file.updated_at.Rfc3339();
  j["messages"] = MessagesJson(file.messages);
  return j;
}

std::string MarshalConversationFile(const ConversationFile& file) {
  return base::WriteStableJson(ConversationFileJson(file), true) + "\n";
}

// The id and both times stay out of the hash, so a conversation whose updated_at alone moved keeps
// its hash.
std::string ContentHashOf(const ConversationFile& file) {
  Json j = Json::object();
  j["title"] = file.title;
  j["messages"] = MessagesJson(file.messages);
  return base::Sha256Hex(base::WriteStableJson(j, false));
}

// Gives the bytes of MarshalConversationFile and the hash of ContentHashOf while building the
// message list only once.
EncodedConversationFile EncodeConversationFile(const ConversationFile& file) {
  Json messages = MessagesJson(file.messages);
  Json hashed = Json::object();
  hashed["title"] = file.title;
  hashed["messages"] = std::move(messages);
  EncodedConversationFile out;
  out.hash = base::Sha256Hex(base::WriteStableJson(hashed, false));
  Json j = Json::object();
  j["id"] = file.id;
  j["title"] = file.title;
  j["created_at"] = file.created_at.Rfc3339();
  j["updated_at"] = file.updated_at.Rfc3339();
  // The list is moved out of hashed, so this must come after the hash is taken.
  j["messages"] = std::move(hashed["messages"]);
  out.bytes = base::WriteStableJson(j, true) + "\n";
  return out;
}

namespace {

// Whether two messages give the same text in the file.
bool SameInFile(const ConversationFileMessage& a, const ConversationFileMessage& b) {
  auto same_events = [](const std::vector<models::ToolEvent>& x,
                        const std::vector<models::ToolEvent>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i].kind != y[i].kind || x[i].path != y[i].path || x[i].hits != y[i].hits ||
          x[i].mermaid != y[i].mermaid || x[i].content != y[i].content)
        return false;
    }
    return true;
  };
  auto same_usage = [](const std::optional<models::TokenUsage>& x,
                       const std::optional<models::TokenUsage>& y) {
    if (x.has_value() != y.has_value()) return false;
    return !x || (x->prompt == y->prompt && x->completion == y->completion);
  };
  // The offset is compared besides the time because the file shows it: 10:00Z and 12:00+02:00 are
  // one instant but different text.
  return a.id == b.id && a.role == b.role && a.content == b.content && a.images == b.images &&
         a.linked_doc == b.linked_doc && a.model == b.model && a.created_at == b.created_at &&
         a.created_at.OffsetSec() == b.created_at.OffsetSec() && same_usage(a.usage, b.usage) &&
         same_events(a.tool_events, b.tool_events);
}

// The indentation of a message inside the file's list, and what separates two of them.
constexpr int kMessageDepth = 2;
// The four spaces are kMessageDepth levels of two each, so the two constants have to change
// together.
constexpr std::string_view kListSeparator = ",\n    ";

// `json` without its last `n` bytes: the empty list and the closings after it.
std::string CutTail(std::string json, size_t n) {
  // n must not exceed the length of the text, or the unsigned difference wraps around.
  json.resize(json.size() - n);
  return json;
}

}  // namespace

namespace {

// Each message is written twice, compactly into the running hash and indented into the list. The
// separators depend on whether memo.messages already holds something, so the message itself is
// added last.
void AppendToMemo(ConversationEncodingMemo& memo, const ConversationFileMessage& message) {
  Json m = MessageJson(message);
  if (!memo.messages.empty()) {
    memo.hashed.Update(",");
    memo.list += kListSeparator;
  }
  memo.hashed.Update(base::WriteStableJson(m, false));
  memo.list += base::WriteStableJson(m, true, kMessageDepth);
  memo.messages.push_back(message);
}

// The file of `head`'s id, title and times with the memo's messages, which are complete.
EncodedConversationFile FinishEncoding(const ConversationFile& head,
                                       ConversationEncodingMemo& memo) {
  EncodedConversationFile out;
  // The closing brackets go into a copy. memo.hashed must stay open behind the last message so
  // that the next one can be added.
  base::Sha256Stream closed(memo.hashed);
  closed.Update("]}");
  out.hash = closed.Hex();
  memo.hash = out.hash;
  memo.valid = true;
  Json j = Json::object();
  j["id"] = head.id;
  j["title"] = head.title;
  j["created_at"] = head.created_at.Rfc3339();
  j["updated_at"] = head.updated_at.Rfc3339();
  j["messages"] = Json::array();
  // The messages are the last member: the text of an empty list is cut off and the list's
  // text goes in its place.
  out.bytes = CutTail(base::WriteStableJson(j, true), 4);  // without "[]\n}"
  // An empty list is written as "[]" on one line, so it gets back what was cut off instead of the
  // layout for a filled list.
  if (memo.messages.empty()) {
    out.bytes += "[]\n}\n";
  } else {
    // The 16 bytes cover the 6 of the opening and the 7 of the closing text.
    out.bytes.reserve(out.bytes.size() + memo.list.size() + 16);
    out.bytes += "[\n    ";
    out.bytes += memo.list;
    out.bytes += "\n  ]\n}\n";
  }
  return out;
}

}  // namespace

// The memo is reused when its title matches and its messages are the first ones of the file. With
// three messages in the memo and five in the file, only two are encoded; a new title or a change
// in one of the three starts over. The id and times need no comparison because FinishEncoding
// writes them afresh each time.
EncodedConversationFile EncodeConversationFile(const ConversationFile& file,
                                               ConversationEncodingMemo& memo) {
  bool extends =
      memo.valid && memo.title == file.title && memo.messages.size() <= file.messages.size();
  for (size_t i = 0; extends && i < memo.messages.size(); ++i)
    extends = SameInFile(memo.messages[i], file.messages[i]);
  if (!extends) {
    // Start again: the hashed text opens with the title, and the list is rebuilt.
    memo.valid = false;
    memo.title = file.title;
    memo.hash.clear();
    memo.messages.clear();
    memo.list.clear();
    Json head = Json::object();
    head["title"] = file.title;
    head["messages"] = Json::array();
    memo.hashed = base::Sha256Stream();
    memo.hashed.Update(CutTail(base::WriteStableJson(head, false), 2));  // without "]}"
  }
  memo.messages.reserve(file.messages.size());
  // Starts behind the messages the memo already holds, which is 0 after a restart.
  for (size_t i = memo.messages.size(); i < file.messages.size(); ++i)
    AppendToMemo(memo, file.messages[i]);
  return FinishEncoding(file, memo);
}

EncodedConversationFile EncodeConversationFileAppending(const ConversationFile& head,
                                                        const ConversationFileMessage& added,
                                                        ConversationEncodingMemo& memo) {
  AppendToMemo(memo, added);
  return FinishEncoding(head, memo);
}

// A missing or null message list gives a conversation without messages, but one bad message fails
// the whole file.
Result<ConversationFile> ParseConversationFile(std::string_view bytes) {
  Json j = TOLV_TRY(base::ParseJson(bytes));
  if (!j.is_object()) return Fail(Error("not a JSON object"));
  ConversationFile f;
  TOLV_CHECK(GetString(j, "id", f.id));
  TOLV_CHECK(GetString(j, "title", f.title));
  TOLV_CHECK(GetTime(j, "created_at", f.created_at));
  TOLV_CHECK(GetTime(j, "updated_at", f.updated_at));
  if (auto it = j.find("messages"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(Error("messages: not an array"));
    for (const auto& m : *it) f.messages.push_back(TOLV_TRY(ParseMessage(m)));
  }
  return f;
}

// A row without msg_uuid gets a new id on each call, and the row itself is not changed. Two
// conversions of such a row therefore differ in text and hash, so a caller that needs a lasting id
// must keep this result.
ConversationFileMessage MessageFileOf(const models::Message& row) {
  ConversationFileMessage m;
  m.id = row.msg_uuid.empty() ? NewUuid() : row.msg_uuid;
  m.role = row.role;
  m.content = row.content;
  m.images = row.images;
  m.linked_doc = row.linked_doc;
  m.tool_events = row.tool_events;
  m.model = row.model;
  m.usage = row.usage;
  m.created_at = row.created_at;
  return m;
}

// conversation_id is not set, because the file's message does not carry it; the caller fills it in
// before storing the row.
models::Message MessageRowOf(const ConversationFileMessage& m) {
  models::Message row;
  row.role = m.role;
  row.msg_uuid = m.id;
  row.content = m.content;
  row.images = m.images;
  row.linked_doc = m.linked_doc;
  row.tool_events = m.tool_events;
  row.model = m.model;
  row.usage = m.usage;
  row.created_at = m.created_at;
  return row;
}

ConversationFile ConversationFileOf(const models::Conversation& row,
                                    const std::vector<models::Message>& messages) {
  ConversationFile f;
  // The file is identified by the row's uuid, not by its database id.
  f.id = row.uuid;
  f.title = row.title;
  f.created_at = row.created_at;
  f.updated_at = row.updated_at;
  f.messages.reserve(messages.size());
  for (const auto& m : messages) f.messages.push_back(MessageFileOf(m));
  return f;
}

Status WriteConversationFile(const VaultScope& scope, std::string_view uuid,
                             const ConversationFile& file) {
  return WriteConversationBytes(scope, uuid, MarshalConversationFile(file));
}

Status WriteConversationBytes(const VaultScope& scope, std::string_view uuid, std::string_view data,
                              struct stat* written) {
  vault::RelPath rel = TOLV_TRY(ChatFileRel(uuid));
  auto root = TOLV_TRY(scope.OpenRoot());
  std::string dir(rel.Dir());
  if (auto st = base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir); !st)
    return Fail(Wrap("create chat dir", st.error()));
  std::string path = scope.DocPath(rel);
  // Held until the function returns, so the permission check, the snapshot, the write and the
  // final Lstat are one step for others that take this path's lock.
  base::ScopedRelease unlock = coordination::LockSyncPath(path);
  TOLV_CHECK(coordination::SyncWriteAllowed(path));
  // The snapshot gets the old content, so it has to come before the write. If the old file cannot
  // be read, as when there is none yet, the snapshot is skipped and the write goes on.
  if (auto old = base::ReadConfinedFile(root, rel.Str())) MaybeSnapshot("chat", path, *old);
  if (auto st = base::WritePrivateFile(root, rel.Str(), data, {.mode = 0600, .dir_mode = 0755});
      !st)
    return Fail(Wrap("write conversation file", st.error()));
  // Taken under the lock, so it describes the file just written. If Lstat fails, the caller gets
  // an error although the new content is already in place, and written is left untouched.
  if (written != nullptr) {
    auto now = root.Lstat(rel.Str());
    if (!now) return Fail(base::ConfinedError("lstat", root, rel.Str(), now.error()));
    *written = *now;
  }
  return Ok();
}

Result<ConversationFile> ReadConversationFile(const VaultScope& scope, std::string_view uuid) {
  vault::RelPath rel = TOLV_TRY(ChatFileRel(uuid));
  auto root = TOLV_TRY(scope.OpenRoot());
  std::string bytes = TOLV_TRY(base::ReadConfinedFile(root, rel.Str()));
  auto file = ParseConversationFile(bytes);
  // Only parse errors get the conversation id added; errors from opening or reading are passed on
  // as they are.
  if (!file) return Fail(Wrap(fmt::format("parse conversation file {}", uuid), file.error()));
  return file;
}

}  // namespace tolv::service
