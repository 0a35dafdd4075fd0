/*
 * Turns each request into calls on the history store and answers with JSON, raw bytes or an error
 * reply. The factories return lambdas that hold only the hooks pointer, so the hooks must outlive
 * the handlers. Handlers for one item check kind and path first; where an id is given, its length
 * then picks between a local entry and a numbered version. Handlers for the device's local history
 * ask the hooks for the current vault on each request. A refusal returns at once, so a request
 * gets one reply.
 */
#include "controller/versions.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_util.h"
#include "base/mime_sniff.h"
#include "controller/api.h"
#include "history/bundles.h"
#include "history/store.h"
#include "history/versions.h"
#include "localize/localize.h"
#include "vault/rel_path.h"

namespace tolv::controller {
namespace {

// Length alone decides what an id names. A signed 64-bit number written without padding has at
// most 20 characters, so it cannot be taken for an entry; a number padded with zeros to 32
// characters would be.
constexpr size_t kEntryIdLength = 32;
constexpr std::string_view kBadVersionTarget =
    "api.error.please_provide_the_type_path_and_version_number_30b3d8";

// The match is exact and case-sensitive, so an empty or missing kind is refused as well.
bool IsItemKind(std::string_view kind) {
  return kind == "doc" || kind == "whiteboard" || kind == "mindmap" || kind == "sheet";
}

// A version number: the whole text in base 10, a sign allowed.
std::optional<int64_t> VersionNumber(std::string_view id) {
  int64_t n = 0;
  const char* begin = id.data();
  const char* end = id.data() + id.size();
  // from_chars takes a leading minus but no plus and no blanks. It stops at the first character it
  // can't use, so "12a" parses as 12 with `at` on the "a" and is refused by the end test. A number
  // too large for 64 bits comes back as an error code.
  auto [at, ec] = std::from_chars(begin, end, n);
  if (id.empty() || ec != std::errc() || at != end) return std::nullopt;
  return n;
}

// Why `path` can name no item of `kind` (a document's vault path, or an asset's name inside
// its library folder), or nothing. Such a path is bad input, not a failure of the store.
std::optional<Error> PathRefusal(std::string_view kind, std::string_view path) {
  // Asset names are tested without surrounding blanks, document paths exactly as given. For " a "
  // both b and e are 1, so substr(1, 1) leaves "a"; a name of blanks alone becomes the empty path.
  // The trimming serves this test only: the caller still hands its own untrimmed path to the
  // store.
  if (kind != "doc") {
    size_t b = path.find_first_not_of(" \t\n\v\f\r");
    size_t e = path.find_last_not_of(" \t\n\v\f\r");
    path = b == std::string_view::npos ? std::string_view() : path.substr(b, e - b + 1);
  }
  auto rel = vault::RelPath::Parse(path);
  if (!rel) return rel.error();
  return std::nullopt;
}

void UnknownKind(http::Ctx& c, const FrontHooks& hooks) {
  ReplyError(c, hooks, 400, "api.error.unknown_type_e9649f");
}

// The text goes out as given, without a lookup by locale.
void Message(http::Ctx& c, std::string_view text) {
  c.JsonReply(200, base::Json{{"message", text}});
}

void Confirmed(http::Ctx& c) { c.JsonReply(200, base::Json{{"ok", true}}); }

// Records keep their field order on the wire.
base::Json VersionListJson(const history::VersionList& list) {
  // Fields appear in the order of insertion, so moving an assignment changes the reply.
  base::Json out = base::Json::object();
  if (list.current) {
    base::Json current = base::Json::object();
    // An empty hash is left out instead of sent as "", so clients must expect the key to be
    // absent.
    if (!list.current->hash.empty()) current["hash"] = list.current->hash;
    current["size"] = list.current->size;
    current["mtime"] = list.current->mtime;
    out["current"] = std::move(current);
  } else {
    // The key is sent even when there is no current content, as an explicit null.
    out["current"] = nullptr;
  }
  base::Json versions = base::Json::array();
  for (const auto& v : list.versions) {
    base::Json item = base::Json::object();
    // This flag is present only when true; its absence means an ordinary version.
    if (v.conflict_copy) item["conflict_copy"] = true;
    item["id"] = v.id;
    item["ts"] = v.ts;
    item["size"] = v.size;
    item["label"] = v.label;
    item["named"] = v.named;
    versions.push_back(std::move(item));
  }
  out["versions"] = std::move(versions);
  return out;
}

// The manifest form is the wire form of an entry.
base::Json EntryJson(const history::Entry& entry) {
  auto parsed = base::ParseJson(history::EncodeEntry(entry));
  return parsed ? std::move(*parsed) : base::Json(nullptr);
}

// These are the keys that ConfigureLocalHistory decodes, so a client can send back a policy it was
// given.
base::Json PolicyJson(const history::Policy& policy) {
  return base::Json{
      {"max_bytes", policy.max_bytes}, {"days", policy.days}, {"per_file", policy.per_file}};
}

}  // namespace

http::HandlerFunc ListVersions(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string kind = c.req.QueryValue("kind");
    std::string path = c.req.QueryValue("path");
    // Kind is tested before path, so a request lacking both is told about the kind.
    if (!IsItemKind(kind)) return UnknownKind(c, *hooks);
    if (path.empty()) return ReplyError(c, *hooks, 400, "api.error.please_provide_a_path_3b8030");
    auto list = history::ListVersions(kind, path);
    if (!list)
      return ReplyError(c, *hooks, 400, "api.error.failed_to_read_version_list_0fc8a4",
                        list.error());
    c.JsonReply(200, VersionListJson(*list));
  };
}

http::HandlerFunc GetVersion(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string kind = c.req.QueryValue("kind");
    std::string path = c.req.QueryValue("path");
    std::string id = c.req.QueryValue("id");
    // An unknown kind and an empty path share one reply here, unlike in the other handlers for an
    // item.
    if (!IsItemKind(kind) || path.empty())
      return ReplyError(c, *hooks, 400, "api.error.parameters_incomplete_07905d");
    std::string content;
    // Both branches only fill `content`, so the reply below has the same shape for an entry and a
    // version.
    if (id.size() == kEntryIdLength) {
      auto bundle = history::LocalBundleContent(kind, path, id);
      if (!bundle) return ReplyErrorText(c, 404, bundle.error().message());
      content = std::move(*bundle);
    } else {
      // Text that is no number, the empty id included, is bad input and gets 400; a well-formed
      // number that the store can't deliver gets 404.
      auto number = VersionNumber(id);
      if (!number) return ReplyError(c, *hooks, 400, "api.error.version_number_invalid_1e9ba0");
      auto version = history::GetVersion(kind, path, *number);
      if (!version)
        return ReplyError(c, *hooks, 404, "api.error.version_does_not_exist_a107ed",
                          version.error());
      content = std::move(*version);
    }
    // The id is echoed as the text that was received, so "007" comes back as "007" and not as 7.
    c.JsonReply(
        200,
        base::Json{{"content", std::move(content)}, {"id", id}, {"kind", kind}, {"path", path}});
  };
}

http::HandlerFunc SaveVersion(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string kind, path, label;
    // The label is the one optional field: when left out it stays empty and is still passed to the
    // store.
    if (!DecodeBody(c.req, {{"kind", &kind, true}, {"path", &path, true}, {"label", &label}}))
      return ReplyError(c, *hooks, 400, "api.error.please_provide_the_type_and_path_9af677");
    if (!IsItemKind(kind)) return UnknownKind(c, *hooks);
    // Testing the path first separates the two statuses: a path that can name no item gives 400, a
    // failure while saving gives 500, both under the same message key.
    if (auto refused = PathRefusal(kind, path))
      return ReplyError(c, *hooks, 400, "api.error.could_not_save_the_version_06cee2", *refused);
    if (auto st = history::SaveNamedVersion(kind, path, label); !st)
      return ReplyError(c, *hooks, 500, "api.error.could_not_save_the_version_06cee2", st.error());
    Message(c, "已保存版本");
  };
}

// Has three routes, tried in this order: a confirmed conflict copy, a local entry, a numbered
// version. They differ in the store call, in the error status and in the message on success.
http::HandlerFunc RestoreVersion(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string kind, path, id, current_hash;
    bool confirm = false;
    if (!DecodeBody(c.req, {{"kind", &kind, true},
                            {"path", &path, true},
                            {"id", &id, true},
                            {"confirm_conflict_copy", &confirm},
                            {"current_hash", &current_hash}}))
      return ReplyError(c, *hooks, 400, kBadVersionTarget);
    if (!IsItemKind(kind)) return UnknownKind(c, *hooks);
    // The confirmation is tested before the id's length, so on this route the id reaches the store
    // without a check of its form. The hash goes along even when the client left it out, then as
    // an empty string.
    if (confirm) {
      auto st = history::RestoreConflictCopy(c.req.ctx, kind, path, id, current_hash);
      // A refusal answers 409, and its error is translated for the request's locale, whereas the
      // entry route below sends the error's message as it is.
      if (!st)
        return ReplyErrorText(c, 409, localize::Translate(ReplyLocale(c.req, *hooks), st.error()));
      return Message(c, "已采用本机副本，将在同步时更新云端。");
    }
    if (id.size() == kEntryIdLength) {
      // A conflict copy is refused here with the text that asks the user to confirm.
      if (auto st = history::RestoreLocalBundle(kind, path, id); !st)
        return ReplyErrorText(c, 400, st.error().message());
      return Message(c, "已恢复为本地修改");
    }
    auto number = VersionNumber(id);
    if (!number) return ReplyError(c, *hooks, 400, "api.error.version_number_invalid_1e9ba0");
    // Only the numbered route needs this test, since it is the one that answers store failures
    // with 500; without it a malformed path would be reported as a server failure.
    if (auto refused = PathRefusal(kind, path))
      return ReplyError(c, *hooks, 400, "api.error.restore_failed_de7603", *refused);
    if (auto st = history::RestoreVersion(kind, path, *number); !st)
      return ReplyError(c, *hooks, 500, "api.error.restore_failed_de7603", st.error());
    Message(c, "已恢复");
  };
}

http::HandlerFunc PurgeVersion(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string kind, path, id;
    if (!DecodeBody(c.req, {{"kind", &kind, true}, {"path", &path, true}, {"id", &id, true}}))
      return ReplyError(c, *hooks, 400, kBadVersionTarget);
    if (!IsItemKind(kind)) return UnknownKind(c, *hooks);
    if (id.size() == kEntryIdLength) {
      // Only an entry of this item may be deleted through its history.
      if (auto own = history::LocalBundleContent(kind, path, id); !own)
        return ReplyErrorText(c, 400, own.error().message());
      // Remove takes a vault and an id but no item, so the read above has to come first to tie the
      // entry to this kind and path. The content it returns is not used.
      if (auto st = history::Remove(hooks->current_vault(), id); !st)
        return ReplyErrorText(c, 400, st.error().message());
      return Message(c, "已删除本地历史");
    }
    auto number = VersionNumber(id);
    if (!number) return ReplyError(c, *hooks, 400, "api.error.version_number_invalid_1e9ba0");
    // Store errors answer 400 here, so a bad path gets the right status without a separate path
    // test.
    if (auto st = history::PurgeOneVersion(kind, path, *number); !st)
      return ReplyError(c, *hooks, 400, "api.error.failed_to_delete_version_408c4f", st.error());
    Message(c, "已删除");
  };
}

http::HandlerFunc LocalHistory(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    // The root is fetched once, so the entries and the legacy bytes describe the same vault even
    // if the current one changes in between.
    std::string root = hooks->current_vault();
    auto listing = history::List(root);
    if (!listing) return ReplyErrorText(c, 400, listing.error().message());
    auto legacy = history::LegacyBytes(root);
    if (!legacy) return ReplyErrorText(c, 400, legacy.error().message());
    base::Json entries = base::Json::array();
    // Usage starts from the legacy bytes and adds the size of each entry: 100 legacy bytes with
    // entries of 30 and 20 give 150. If either read fails the whole reply is an error, so a
    // partial total is never sent.
    int64_t used = *legacy;
    for (const auto& e : listing->entries) {
      used += e.bytes;
      entries.push_back(EntryJson(e));
    }
    c.JsonReply(200, base::Json{{"entries", std::move(entries)},
                                {"legacy_bytes", *legacy},
                                {"policy", PolicyJson(listing->policy)},
                                {"scope", "local_device"},
                                {"used_bytes", used}});
  };
}

http::HandlerFunc LocalHistoryAsset(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    auto bytes = history::AssetBytes(hooks->current_vault(), c.req.QueryValue("id"),
                                     c.req.QueryValue("path"));
    // Whatever the cause of the failure, the client sees the same 404 text.
    if (!bytes) return ReplyErrorText(c, 404, "本地历史附件不可用");
    c.res.headers.Set("Cache-Control", "private, no-store");
    c.res.headers.Set("X-Content-Type-Options", "nosniff");
    // The type must be taken before the bytes are moved into the reply. Inside the call below, the
    // order of the arguments would not be guaranteed.
    std::string type = base::SniffContentType(*bytes);
    c.Text(200, std::move(*bytes), std::move(type));
  };
}

http::HandlerFunc ConfigureLocalHistory(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    // Keys left out count as zero and fail the range check: a policy is always sent whole.
    history::Policy policy{.max_bytes = 0, .days = 0, .per_file = 0};
    // Decoding writes straight into the zeroed policy, so nothing of the stored policy is merged
    // in.
    if (!DecodeBody(c.req, {{"max_bytes", &policy.max_bytes},
                            {"days", &policy.days},
                            {"per_file", &policy.per_file}}))
      return ReplyErrorText(c, 400, "历史设置无效");
    if (auto st = history::Configure(hooks->current_vault(), policy); !st)
      return ReplyErrorText(c, 400, st.error().message());
    Confirmed(c);
  };
}

// Reads no request body; the vault is the only input to the store call.
http::HandlerFunc PruneLocalHistory(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    if (auto st = history::Prune(hooks->current_vault()); !st)
      return ReplyErrorText(c, 400, st.error().message());
    Confirmed(c);
  };
}

http::HandlerFunc RemoveLocalHistory(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string id;
    // The id is not marked as required, so a body without it passes an empty id on to Remove. No
    // item is checked here, in contrast to PurgeVersion: the id alone selects the entry in the
    // current vault.
    if (!DecodeBody(c.req, {{"id", &id}})) return ReplyErrorText(c, 400, "历史记录无效");
    if (auto st = history::Remove(hooks->current_vault(), id); !st)
      return ReplyErrorText(c, 400, st.error().message());
    Confirmed(c);
  };
}

}  // namespace tolv::controller
