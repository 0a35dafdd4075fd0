/*
 * Reads and writes the vault's small JSON state files in step with sync. A read with a context
 * makes sure the document is local and then shares the local read path. A write holds the path
 * lock from the permission check to the replacement. For a read-modify-write cycle,
 * BeginCacheMutation comes first and its release is held until the cycle ends.
 */
#include "service/state_files.h"

#include "base/confined.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "service/sync_side.h"

namespace tolv::service {

Status ReadJsonFileContext(const Context& ctx, const platform::ConfinedDir& root,
                           const vault::RelPath& rel, const JsonDecoder& decode) {
  TOLV_CHECK(ctx.Check());
  TOLV_CHECK(Sync()->ensure_document_context(ctx, base::JoinPath(root.path(), rel.Str())));
  // The fetch may outlast the context, so it is checked again before the local read.
  TOLV_CHECK(ctx.Check());
  return ReadJsonFileLocal(root, rel, decode);
}

Status ReadJsonFileLocal(const platform::ConfinedDir& root, const vault::RelPath& rel,
                         const JsonDecoder& decode) {
  std::string path = base::JoinPath(root.path(), rel.Str());
  auto bytes = base::ReadConfinedFile(root, rel.Str());
  // Returned without a prefix so that callers can still recognise a missing file.
  if (!bytes) return Fail(bytes.error());
  auto parsed = base::ParseJson(*bytes);
  Status st = parsed ? decode(*parsed) : Status(Fail(parsed.error()));
  if (!st)
    return Fail(Error::WithCause(fmt::format("parse state file {}: {}", path, st.error().message()),
                                 st.error()));
  // Reached only after the decoder has accepted the content.
  coordination::MarkSyncCache(path);
  return Ok();
}

Status WriteJsonFileAtomic(const platform::ConfinedDir& root, const vault::RelPath& rel,
                           const base::Json& value) {
  std::string path = base::JoinPath(root.path(), rel.Str());
  coordination::MarkSyncCache(path);
  // Held until the function returns, so the permission checked next and the write fall under one
  // lock.
  base::ScopedRelease unlock = coordination::LockSyncPath(path);
  TOLV_CHECK(coordination::SyncWriteAllowed(path));

  std::string data;
  try {
    // A throw becomes an error here, before any folder or file is touched.
    data = base::DumpJson(value, {.indent = true, .final_newline = true, .escape_html = true});
  } catch (const std::exception& ex) {
    return Fail(Error(fmt::format("marshal state file: {}", ex.what())));
  }
  std::string dir(rel.Dir());
  if (auto st = base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir); !st)
    return Fail(Wrap("create state dir", st.error()));
  return base::WritePrivateFile(root, rel.Str(), data);
}

std::pair<base::ScopedRelease, Status> BeginCacheMutation(const Context& ctx,
                                                          const std::string& path) {
  if (auto r = Sync()->ensure_document_context(ctx, path); !r)
    return {base::ScopedRelease(), Fail(r.error())};
  auto act = coordination::BeginSyncActivity(path);
  if (!act) return {base::ScopedRelease(), Fail(act.error())};
  // The activity passes to the caller and lasts until the caller releases it.
  return {std::move(*act), Ok()};
}

}  // namespace tolv::service
