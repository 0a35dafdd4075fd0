#include "service/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/hash.h"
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
  std::string dir = DirName(path);
  if (auto st = EnsureDir(dir); !st) return Fail(Wrap("create state dir", st.error()));

  std::string tmp;
  int fd = -1;
  for (int i = 0; i < 100 && fd < 0; ++i) {
    tmp = JoinPath(dir, ".state-" + RandomHex(8) + ".tmp");
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(Wrap("create state temp", SysError("open", tmp, errno)));
  auto discard = [&](Error e) {
    unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  fchmod(fd, 0600);
  for (size_t off = 0; off < data.size();) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = Wrap("write state temp", SysError("write", tmp, errno));
      close(fd);
      return discard(e);
    }
    off += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    Error e = SysError("sync", tmp, errno);
    close(fd);
    return discard(e);
  }
  if (close(fd) != 0) return discard(Wrap("close state temp", SysError("close", tmp, errno)));
  if (rename(tmp.c_str(), path.c_str()) != 0)
    return discard(Wrap("rename state temp", SysError("rename", path, errno)));
  return Ok();
}

std::pair<ScopedRelease, Status> beginCacheMutation(const std::string& path) {
  if (auto r = Sync()->ensure_document_context(Context::Background(), path); !r)
    return {ScopedRelease(), Fail(r.error())};
  auto act = BeginSyncActivity(path);
  if (!act) return {ScopedRelease(), Fail(act.error())};
  return {std::move(*act), Ok()};
}

}  // namespace tolv::service
