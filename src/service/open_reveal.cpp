/*
 * Hands attachments, vault files and vault folders to desktop programs. Each public function first
 * turns its argument into a checked path, then looks it up or resolves it, and only then starts
 * anything. Launch is the shared last step: it spawns the opener and picks log and error texts
 * from a LaunchRole. RevealInFileManager first asks a file manager over the session bus and
 * reaches Launch only when that fails.
 */
#include "service/open_reveal.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/confined.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "platform/launcher.h"
#include "service/safe_path.h"
#include "service/vault_reveal_dir.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

constexpr const char* kOpener = "xdg-open";
// Used only as the command name in the log; the call itself is made by the platform layer.
constexpr const char* kFileManagerCall = "org.freedesktop.FileManager1.ShowItems";
constexpr auto kBusTimeout = std::chrono::milliseconds(2000);

// Types that run code rather than show a document. The first row came with the program; the
// second is what a Linux desktop would execute or install when asked to open it.
constexpr std::array<std::string_view, 23> kRefusedExtensions = {
    ".exe", ".bat", ".cmd", ".com", ".scr",     ".ps1",     ".sh",       ".msi",
    ".vbs", ".js",  ".jar", ".app", ".command", ".desktop", ".appimage", ".run",
    ".bin", ".py",  ".pl",  ".rb",  ".deb",     ".rpm",     ".elf"};

// The part of `path` from the last "." after the last "/", lower-cased ("" when none).
std::string LowerExtension(std::string_view path) {
  // Cutting at the last slash first keeps a dot in a folder name out of the result: "a.d/readme"
  // gives "", "x/notes.txt.PY" gives ".py", and a bare ".sh" counts as an extension.
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(base.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return ext;
}

bool RefusedType(std::string_view path, const struct stat& st) {
  // The name is tested before the file type, so a folder called "a.app" is refused while an
  // ordinary folder passes.
  std::string ext = LowerExtension(path);
  if (std::find(kRefusedExtensions.begin(), kRefusedExtensions.end(), ext) !=
      kRefusedExtensions.end())
    return true;
  // Must come before the execute-bit test, because on folders those same bits grant search
  // permission and nearly every folder has them.
  if (S_ISDIR(st.st_mode)) return false;
  if (!S_ISREG(st.st_mode)) return true;  // links, pipes, devices, sockets
  // One bit is enough, whether it belongs to owner, group or others.
  return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The texts that differ between opening and revealing. The log formats are passed through
// fmt::runtime, so the compiler does not check them: fail_log gets the command and the cause,
// ok_log the command alone.
struct LaunchRole {
  const char* fail_log;
  const char* ok_log;
  const char* error_key;
};
constexpr LaunchRole kOpenRole{"[openfile] launch failed: cmd={} err={}",
                               "[openfile] opened: cmd={}",
                               "service.error.failed_to_open_file_w_1dbce1"};
constexpr LaunchRole kRevealRole{"[reveal] start file manager failed: cmd={} err={}",
                                 "[reveal] file manager opened: cmd={}",
                                 "service.error.failed_to_start_file_manager_w_fba43a"};

Status Launch(const LaunchRole& role, const std::vector<std::string>& argv) {
  // Success means that the program was started, not that it managed to show anything.
  auto pid = platform::SpawnDetached(argv);
  if (!pid) {
    Error cause = SysError("start", argv.front(), pid.error());
    LOG_WARN(fmt::runtime(role.fail_log), argv.front(), base::QuoteText(cause.message()));
    return Fail(localize::catalog::Errorf(role.error_key, cause));
  }
  LOG_INFO(fmt::runtime(role.ok_log), argv.front());
  return Ok();
}

}  // namespace

Status OpenAttachment(std::string_view ref) {
  std::string_view rest = ref;
  if (rest.starts_with("/attachments/"))
    rest.remove_prefix(std::string_view("/attachments/").size());
  // Not an else branch: "/attachments/attachments/a.pdf" loses both prefixes, while
  // "attachments/attachments/a.pdf" loses one and keeps the inner folder.
  if (rest.starts_with("attachments/")) rest.remove_prefix(std::string_view("attachments/").size());
  // Parsed before the vault is looked at, so a bad path gives its own error even when no vault is
  // open.
  vault::RelPath safe = TOLV_TRY(vault::RelPath::Parse(rest));

  // One copy serves both the lookup and the launch, so both use the same attachments_dir.
  vault::VaultPaths paths = vault::Vault();
  if (paths.vault_root.empty())
    return Fail(localize::catalog::NewError("service.error.no_repository_opened_yet_b9a4f8"));
  auto missing = [&] {
    return Fail(
        localize::catalog::Errorf("service.error.annexes_do_not_exist_s_5443fd", safe.Str()));
  };
  auto root = base::OpenConfinedRoot(paths.attachments_dir);
  if (!root) return missing();
  // Looked up without following links: a link could lead the opener out of the vault or to a
  // program, so it is refused like a program.
  auto st = root->Lstat(safe.Str());
  // ELOOP means a link among the parent folders, as in "linked/outside.pdf". A link as the last
  // part is returned by Lstat like any entry and is refused by RefusedType, with the same message.
  if (!st) {
    if (st.error() == ELOOP)
      return Fail(localize::catalog::NewError(
          "service.error.direct_opening_of_this_type_of_file_is_not_suppo_785592"));
    return missing();
  }
  if (RefusedType(safe.Str(), *st))
    return Fail(localize::catalog::NewError(
        "service.error.direct_opening_of_this_type_of_file_is_not_suppo_785592"));
  // The path is a single element of the argument list, so spaces in a name do not split it.
  return Launch(kOpenRole, {kOpener, base::JoinPath(paths.attachments_dir, safe.Str())});
}

Status RevealInFileManager(std::string_view rel) {
  vault::RelPath safe = TOLV_TRY(ParseContentPath(rel));
  std::string doc_dir = vault::DocumentDir();
  if (doc_dir.empty())
    return Fail(localize::catalog::NewError("service.error.no_repository_opened_yet_b9a4f8"));
  auto root = base::OpenConfinedRoot(doc_dir);
  // Only existence counts here. RefusedType is not applied, since the item is shown in its folder
  // and not opened.
  if (!root || !root->Lstat(safe.Str()))
    return Fail(
        localize::catalog::Errorf("service.error.file_does_not_exist_s_a1663a", safe.Str()));
  std::string file = base::JoinPath(doc_dir, safe.Str());
  auto shown = platform::ShowItemsInFileManager({file}, kBusTimeout);
  if (shown) {
    LOG_INFO("[reveal] file manager opened: cmd={}", kFileManagerCall);
    return Ok();
  }
  // Logged as information because the reveal can still succeed. The fallback opens the parent even
  // when the target is a folder: for "personal/post/notes" it opens "personal/post", with nothing
  // selected.
  LOG_INFO("[reveal] no file manager on the session bus, opening the folder (err={})",
           base::QuoteText(shown.error()));
  return Launch(kRevealRole, {kOpener, base::DirName(file)});
}

Status RevealVaultDirectory(std::string_view path) {
  // The opener gets the resolved folder, never the caller's spelling of it.
  std::string dir = TOLV_TRY(ResolveVaultRevealDirectory(std::string(path)));
  return Launch(kRevealRole, {kOpener, dir});
}

}  // namespace tolv::service
