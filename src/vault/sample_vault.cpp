/*
 * Puts a bundled sample vault into the global config folder when it is not there yet. The locale
 * picks the root; a root that already is a folder is returned as it stands. Otherwise the tree is
 * copied, minus the entries that the skip rules name, into a sibling named after the process id,
 * and one rename makes it the root. Sweep, copy and rename all run under the vault creation lock,
 * and the root is looked at again once that lock is held. The only state kept between calls is the
 * folder itself.
 */
#include "vault/sample_vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "vault/vault_location.h"
#include "vault/vault_paths.h"

namespace tolv::vault {

const ErrorKind kErrNoSampleVault{"no sample vault is bundled with this build"};

namespace {

// Matches whole path components: with top ".versions" both ".versions" and ".versions/a" match,
// ".versionsx" does not. The size test must come before the index into `rel`.
bool UnderTop(std::string_view rel, std::string_view top) {
  return rel == top || (rel.starts_with(top) && rel.size() > top.size() && rel[top.size()] == '/');
}

// Makes the parent folder, then writes the file whole. Close is checked as well as write, since
// some file systems report a failed write only there.
Status CopySampleFile(std::string_view data, const std::string& target) {
  TOLV_CHECK(base::EnsureDir(base::DirName(target)));
  platform::UniqueFd fd(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return Fail(SysError("open", target, errno));
  if (auto w = platform::WriteAll(fd.get(), data); !w)
    return Fail(SysError("write", target, w.error()));
  if (int err = fd.Close(); err != 0) return Fail(SysError("close", target, err));
  return Ok();
}

// Follows links, and reads any stat failure as "no folder".
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Errors are dropped on purpose: callers use it for clearing up and have their own result to
// report. A missing path is no error, and a link is removed without touching its target.
void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

std::string SampleVaultRoot() { return base::JoinPath(base::GlobalConfigDir(), "sample_vault"); }

std::string SampleVaultRootForLocale(std::string_view locale) {
  if (locale == "en-US") return base::JoinPath(base::GlobalConfigDir(), "sample_vault_en");
  return SampleVaultRoot();
}

std::string SampleVaultLocale(const std::string& path) {
  if (path == SampleVaultRoot()) return "zh-CN";
  if (path == SampleVaultRootForLocale("en-US")) return "en-US";
  return "";
}

// Below .tolv/ the first test decides alone, so ".tolv/tolv.db-wal" is left out there and never
// reaches the suffix test. The bare ".tolv" has no slash and passes, which lets the folder be
// made.
bool SkipSampleEntry(std::string_view rel) {
  if (rel.starts_with(".tolv/"))
    return rel != ".tolv/tolv.db" && rel != ".tolv/excalidraw-library.json";
  std::string_view last =
      rel.substr(rel.rfind('/') == std::string_view::npos ? 0 : rel.rfind('/') + 1);
  if (last == ".DS_Store") return true;
  if (rel.ends_with(".db-wal") || rel.ends_with(".db-shm")) return true;
  return UnderTop(rel, ".versions") || UnderTop(rel, ".trash");
}

// The tree lists files, so folders come from the prefixes of each path: "a/b/c.md" tests and makes
// "a", then "a/b". An error returns at once and leaves a partial target for the caller to remove.
Result<int> CopySampleTree(const base::EmbeddedTree& files, const std::string& target) {
  TOLV_CHECK(base::EnsureDir(target));
  std::set<std::string> made;  // folders already created (relative)
  int count = 0;
  for (std::string_view rel : files.Files()) {
    // Folders on the way are tested first: a skipped folder hides all below it.
    bool skipped = false;
    for (size_t slash = rel.find('/'); slash != std::string_view::npos;
         slash = rel.find('/', slash + 1)) {
      std::string dir(rel.substr(0, slash));
      if (SkipSampleEntry(dir)) {
        skipped = true;
        break;
      }
      // insert reports whether the folder is new, so each one is made once however many files it
      // holds.
      if (made.insert(dir).second) TOLV_CHECK(base::EnsureDir(base::JoinPath(target, dir)));
    }
    if (skipped || SkipSampleEntry(rel)) continue;
    TOLV_CHECK(CopySampleFile(*files.Read(rel), base::JoinPath(target, rel)));
    ++count;
  }
  return count;
}

SampleVaultResult EnsureSampleVaultForLocale(std::string_view locale,
                                             const base::EmbeddedTree* files) {
  SampleVaultResult out;
  out.root = SampleVaultRootForLocale(locale);
  const std::string& root = out.root;
  // Returns a copy of `out`, so a failure still carries the root set above.
  auto fail = [&](Error e) {
    out.err = std::move(e);
    return out;
  };
  // Comes before the look at the root, so a sample that is already present is refused too when its
  // place conflicts with another vault.
  if (auto st = ValidateVaultLocation(root); !st) return fail(st.error());
  struct stat st;
  if (stat(root.c_str(), &st) == 0) {
    // Returned before `files` is looked at, so a present sample needs no bundled tree.
    if (S_ISDIR(st.st_mode)) return out;
    return fail(Error(fmt::format("sample vault path {} exists but is not a directory", root)));
  }
  if (!files) return fail(kErrNoSampleVault);
  auto lock = LockVaultCreation(root);
  if (!lock) return fail(lock.error());
  // Another process may have laid it down while this one waited for the lock.
  if (IsDir(root)) return out;
  // Copies that a killed earlier start left behind (under the lock no other copy is running).
  (void)base::RemoveStaleTemporaries(base::DirName(root), base::BaseName(root) + ".tmp-");
  // A sibling lies on the same file system as the root, which rename needs in order to place the
  // folder in one step.
  std::string tmp = root + ".tmp-" + std::to_string(getpid());
  // A leftover under this very process id would otherwise mix its files into the new copy.
  RemoveTree(tmp);
  auto copied = CopySampleTree(*files, tmp);
  if (!copied) {
    RemoveTree(tmp);
    return fail(Error::WithCause("copy sample vault: " + copied.error().message(), copied.error()));
  }
  if (rename(tmp.c_str(), root.c_str()) == 0) {
    LOG_INFO("[sample-vault] seeded {} ({} files)", base::QuoteText(root), *copied);
    out.created = true;
    return out;
  }
  // errno is read before RemoveTree, whose own system calls may change it.
  Error rename_err = SysError("rename", tmp + " " + root, errno);
  RemoveTree(tmp);
  // A folder that turned up at the root in the meantime counts as success, with `created` still
  // false.
  if (IsDir(root)) return out;
  return fail(Error::WithCause(
      fmt::format("place sample vault at {}: {}", root, rename_err.message()), rename_err));
}

}  // namespace tolv::vault
