/*
 * Picks the folder to open at start from a chain of candidates, trying each one only while the
 * earlier ones are empty, then makes the winner an absolute, clean path and checks its location. A
 * remembered path gets checks of its own first and can end the search early with an error.
 * Failures travel in the returned struct, sometimes beside a filled `root`.
 */
#include "cmd/startup_vault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/json_util.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_location.h"

namespace tolv::cmd {

const ErrorKind kErrNoVaultSpecified{
    "no vault specified: pass --vault <path> (or -v), set the TOLV_VAULT environment variable, "
    "or run once with --vault so it is remembered for future runs"};

const ErrorKind kErrRememberedVaultMissing{"remembered vault folder is missing"};

ResolvedVault ResolveVaultRoot(const std::string& flag) {
  std::string candidate = flag;
  // An unset and an empty variable count alike: both let the search go on.
  if (candidate.empty()) candidate = std::getenv("TOLV_VAULT") ? std::getenv("TOLV_VAULT") : "";
  if (candidate.empty()) {
    if (auto list = vault::RecentVaults(); list && !list->empty()) {
      const std::string& remembered = list->front().path;
      ResolvedVault out;
      // A relative path would name a different folder for each working directory, so the search
      // ends here without trying the `document` folder.
      if (!base::IsAbsPath(remembered)) {
        out.err = base::FormatError("remembered vault path {} is not absolute; not opened",
                                    base::QuoteText(remembered));
        return out;
      }
      // lstat does not follow a final link, so a dangling symbolic link still counts as present.
      // Only ENOENT means gone; after other errors, such as EACCES, the path goes on to
      // ValidateVaultLocation.
      struct stat st;
      // The sample vaults are ours to lay down again; any other folder is the user's.
      if (lstat(remembered.c_str(), &st) != 0 && errno == ENOENT &&
          vault::SampleVaultLocale(remembered).empty()) {
        out.root = base::CleanPath(remembered);
        out.err = Error::WithCause(fmt::format("{}: {}", kErrRememberedVaultMissing.text, out.root),
                                   Error(kErrRememberedVaultMissing));
        return out;
      }
      candidate = remembered;
    }
  }
  if (candidate.empty()) {
    std::string doc = base::JoinPath(ProjectRoot(), "document");
    struct stat st;
    if (stat(doc.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) candidate = doc;
  }
  ResolvedVault out;
  if (candidate.empty()) {
    out.err = kErrNoVaultSpecified;
    return out;
  }
  std::string abs = candidate;
  if (!base::IsAbsPath(abs)) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) {
      Error cause = SysError("getwd", "", errno);
      out.err = Error::WithCause(
          fmt::format("resolve vault path {}: {}", base::DumpJsonCompact(base::Json(candidate)),
                      cause.message()),
          cause);
      return out;
    }
    abs = base::JoinPath(buf, abs);
  }
  out.root = base::CleanPath(abs);
  if (auto st = vault::ValidateVaultLocation(out.root); !st) out.err = st.error();
  return out;
}

const std::string& ProjectRoot() {
  // Worked out once, on the first call, so a later chdir changes nothing. From /work/tolv/src the
  // result is /work/tolv.
  static const std::string kRoot = [] {
    char buf[4096];
    std::string wd = getcwd(buf, sizeof buf) ? buf : ".";
    if (base::BaseName(wd) == "src") return base::DirName(wd);
    return wd;
  }();
  return kRoot;
}

}  // namespace tolv::cmd
