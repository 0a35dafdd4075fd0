/*
 * Passes an editor view's report to the sync editor registry and returns the snapshots the
 * registry asks for. The report is decoded strictly, its vault-relative paths become absolute ones
 * under the current vault, and sticky buffers are converted to card text. All of this happens
 * before the single registry call, so a bad entry late in the report stops the earlier ones too.
 * On the way back the vault root is cut off the paths again.
 */
#include "controller/editor_checkpoint.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "base/path_util.h"
#include "controller/api.h"
#include "coordination/editor_registry.h"
#include "service/sticky_card.h"
#include "vault/rel_path.h"

namespace tolv::controller {
namespace {

// 32 MiB, that is 33554432 bytes; a body of exactly this size is accepted.
constexpr size_t kMaxReportBytes = 32u << 20;
// Applied to paths, checkpoints and editor_ready separately, not to their sum.
constexpr size_t kMaxEntries = 4096;
constexpr std::string_view kStickyFolder = "personal/sticky";

// A key that is absent or null leaves its default here. For editor_id that is an empty string,
// which the handler's length check then refuses.
struct Report {
  std::string editor_id;
  uint64_t editor_seq = 0;
  std::vector<std::string> paths;
  std::vector<coordination::SyncEditorSnapshot> checkpoints;
  std::map<std::string, std::string> editor_ready;
};

// Looks for unknown keys only; a listed key that is missing from the object passes.
bool OnlyKeys(const base::Json& object, std::initializer_list<std::string_view> keys) {
  for (auto it = object.begin(); it != object.end(); ++it)
    if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) return false;
  return true;
}

// The report as the view sent it, or nullopt for anything that is not exactly one report
// object: a value of another type, a key the report lacks (at either level), trailing data.
std::optional<Report> DecodeReport(std::string_view body) {
  auto parsed = base::ParseJson(body);  // refuses a second value after the first
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const base::Json& j = *parsed;
  if (!OnlyKeys(j, {"editor_id", "editor_seq", "paths", "checkpoints", "editor_ready"}))
    return std::nullopt;
  Report r;
  if (auto it = j.find("editor_id"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    r.editor_id = it->get<std::string>();
  }
  if (auto it = j.find("editor_seq"); it != j.end() && !it->is_null()) {
    // The parser stores integers without a sign as unsigned, so -1 and 1.0 are both refused and
    // the uint64_t read below cannot wrap.
    if (!it->is_number_unsigned()) return std::nullopt;
    r.editor_seq = it->get<uint64_t>();
  }
  if (auto it = j.find("paths"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& p : *it) {
      if (!p.is_string() && !p.is_null()) return std::nullopt;
      // A null entry becomes an empty string and not a gap, so it still counts towards the limit
      // and goes through the path check.
      r.paths.push_back(p.is_string() ? p.get<std::string>() : std::string());
    }
  }
  if (auto it = j.find("checkpoints"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& cp : *it) {
      // A null checkpoint is let through to the snapshot parser, which decides whether to accept
      // it.
      if (!cp.is_object() && !cp.is_null()) return std::nullopt;
      if (cp.is_object() && !OnlyKeys(cp, {"dirty", "conflict_copy_id", "path", "token", "content",
                                           "format", "extra", "applied"}))
        return std::nullopt;
      auto snap = coordination::SyncEditorSnapshotFromJson(cp);
      if (!snap) return std::nullopt;
      r.checkpoints.push_back(*std::move(snap));
    }
  }
  if (auto it = j.find("editor_ready"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    for (auto e = it->begin(); e != it->end(); ++e) {
      if (!e->is_string() && !e->is_null()) return std::nullopt;
      r.editor_ready[e.key()] = e->is_string() ? e->get<std::string>() : std::string();
    }
  }
  return r;
}

// Cuts the value at the first semicolon, space or tab and compares the rest with case:
// \"application/json; charset=utf-8\" passes, \"Application/JSON\" does not.
bool JsonContentType(const http::Request& req) {
  std::string type = req.headers.Get("Content-Type");
  size_t cut = type.find_first_of("; \t");
  if (cut != std::string::npos) type.resize(cut);
  return type == "application/json";
}

}  // namespace

http::HandlerFunc EditorCheckpoint(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    if (!JsonContentType(c.req)) return c.AbortWithStatus(415);
    // Checked before decoding, so an oversized body is never parsed.
    if (c.req.body.size > kMaxReportBytes) return c.AbortWithStatus(400);
    std::optional<Report> report = DecodeReport(c.req.body.View());
    // Only the length of editor_id is checked, not which characters it holds.
    if (!report || report->editor_id.size() != 64 || report->paths.size() > kMaxEntries ||
        report->checkpoints.size() > kMaxEntries || report->editor_ready.size() > kMaxEntries)
      return c.AbortWithStatus(400);

    // Read once, so all paths of one report are resolved and later shortened against the same
    // root, even if another vault is opened meanwhile.
    std::string root = hooks->current_vault();
    for (auto& p : report->paths) {
      auto rel = vault::RelPath::Parse(p);
      if (!rel) return ReplyErrorText(c, 400, rel.error().message());
      p = base::JoinPath(root, rel->Str());
    }
    for (auto& cp : report->checkpoints) {
      auto rel = vault::RelPath::Parse(cp.path);
      if (!rel) return ReplyErrorText(c, 400, rel.error().message());
      if (cp.format == "sticky") {
        // The folder must match exactly: \"personal/sticky/abc.md\" passes with id \"abc\", while
        // a file in a subfolder gets 400.
        if (rel->Dir() != kStickyFolder) return c.AbortWithStatus(400);
        std::string_view id = rel->Base();
        if (id.ends_with(".md")) id.remove_suffix(3);
        auto text = service::StickySyncCheckpoint(id, cp.content);
        if (!text) return ReplyErrorText(c, 400, text.error().message());
        // From here on the buffer holds the text of the card file. Other formats reach the
        // registry with their content unchanged.
        cp.content = *std::move(text);
      }
      cp.path = base::JoinPath(root, rel->Str());
    }
    coordination::EditorPollPresence presence;
    presence.sequence = report->editor_seq;
    for (const auto& [path, marker] : report->editor_ready) {
      // The same kind of path refusal as above, but answered with 409 and not 400.
      auto rel = vault::RelPath::Parse(path);
      if (!rel) return ReplyErrorText(c, 409, rel.error().message());
      presence.ready[base::JoinPath(root, rel->Str())] = marker;
    }

    auto snapshots = coordination::PollSyncEditors(root, report->editor_id, report->paths,
                                                   report->checkpoints, presence);
    if (!snapshots) return ReplyErrorText(c, 409, snapshots.error().message());
    base::Json out = base::Json::array();
    // The trailing slash keeps sibling folders out: with root \"/home/v\" the path
    // \"/home/v2/a.md\" does not match, while \"/home/v/p/a.md\" is returned as \"p/a.md\". The
    // size test refuses the root itself, which would leave an empty path.
    std::string prefix = root + "/";
    for (auto& s : *snapshots) {
      if (!s.path.starts_with(prefix) || s.path.size() == prefix.size())
        return ReplyErrorText(c, 400, "path outside the vault: " + s.path);
      s.path.erase(0, prefix.size());
      out.push_back(coordination::SyncEditorSnapshotToJson(s));
    }
    c.JsonReply(200, out);
  };
}

}  // namespace tolv::controller
