#include "service/state_files.h"

#include "base/hash.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/user_dirs.h"
#include "vault/vault_paths.h"
#include "service/sync_side.h"

namespace tolv::service {

Status readJSONFile(const std::string& path, const JsonDecoder& decode) {
  return readJSONFileContext(Context::Background(), path, decode);
}

Status readJSONFileContext(const Context& ctx, const std::string& path, const JsonDecoder& decode) {
  TOLV_CHECK(ctx.Check());
  TOLV_CHECK(Sync()->ensure_document_context(ctx, path));
  TOLV_CHECK(ctx.Check());
  return readJSONFileLocal(path, decode);
}

Status readJSONFileLocal(const std::string& path, const JsonDecoder& decode) {
  auto bytes = ReadPrivateFile(path);
  if (!bytes) return Fail(bytes.error());
  auto parsed = ParseJson(*bytes);
  Status st = parsed ? decode(*parsed) : Status(Fail(parsed.error()));
  if (!st)
    return Fail(Error::WithCause(fmt::format("parse state file {}: {}", path, st.error().message()),
                                 st.error()));
  MarkSyncCache(path);
  return Ok();
}

Status writeJSONFileAtomic(const std::string& path, const Json& value) {
  MarkSyncCache(path);
  ScopedRelease unlock = LockSyncPath(path);
  TOLV_CHECK(SyncWriteAllowed(path));

  std::string data;
  try {
    data = DumpJson(value, {.indent = true, .final_newline = true, .escape_html = true});
  } catch (const std::exception& ex) {
    return Fail(Error(fmt::format("marshal state file: {}", ex.what())));
  }
  if (auto st = EnsureDir(DirName(path)); !st) return Fail(Wrap("create state dir", st.error()));
  return WritePrivateFile(path, data);
}

std::pair<ScopedRelease, Status> beginCacheMutation(const std::string& path) {
  if (auto r = Sync()->ensure_document_context(Context::Background(), path); !r)
    return {ScopedRelease(), Fail(r.error())};
  auto act = BeginSyncActivity(path);
  if (!act) return {ScopedRelease(), Fail(act.error())};
  return {std::move(*act), Ok()};
}

}  // namespace tolv::service
