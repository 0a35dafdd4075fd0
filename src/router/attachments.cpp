#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path_util.h"
#include "vault/vault_paths.h"
#include "router/front_state.h"
#include "router/static_files.h"

namespace tolv::router {
namespace {

// Opens `rel` (slash-separated, already cleaned) beneath the folder `base_fd` without
// following a symbolic link at any step. Empty when that fails.
platform::UniqueFd OpenBeneath(int base_fd, std::string_view rel) {
  platform::UniqueFd dir(::fcntl(base_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir) return dir;
  while (true) {
    size_t slash = rel.find('/');
    std::string elem(rel.substr(0, slash));
    bool last = slash == std::string_view::npos;
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    platform::UniqueFd next(::openat(dir.get(), elem.c_str(), flags));
    if (!next) return next;
    if (last) {
      if (::fcntl(next.get(), F_SETFL, ::fcntl(next.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return platform::UniqueFd();
      return next;
    }
    dir = std::move(next);
    rel.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<std::string> SafeRelPath(std::string_view path) {
  std::string p(path);
  for (auto& ch : p)
    if (ch == '\\') ch = '/';
  if (p.starts_with("/")) return std::nullopt;
  std::string clean = CleanPath(p);
  if (clean == "." || clean == ".." || clean.starts_with("../")) return std::nullopt;
  return clean;
}

// Types a browser would run script in.
static bool IsActiveContent(std::string_view content_type) {
  for (std::string_view active : {"text/html", "application/xhtml+xml", "image/svg+xml", "text/xml",
                                  "application/xml", "text/xsl"})
    if (content_type.starts_with(active)) return true;
  return false;
}

http::HandlerFunc ServeAttachment(const FrontState* st) {
  return [st](http::Ctx& c) {
    auto layout = VaultLayout();
    const std::string dir = layout->AttachmentsDir;
    if (dir.empty() || layout->VaultRoot.empty()) {
      c.AbortWithStatus(404);
      return;
    }
    std::string fp = c.req.Param("filepath");
    if (fp.starts_with("/")) fp = fp.substr(1);
    auto rel = SafeRelPath(fp);
    if (!rel || rel->find('\0') != std::string::npos) {
      c.AbortWithStatus(400);
      return;
    }
    std::string full = JoinPath(dir, *rel);
    if (c.req.method == "GET") {
      c.res.WatchPeer();  // a cloud fetch may take a while
      if (auto st_ok = st->opts.hooks.ensure_attachment(c.req.ctx, full); !st_ok) {
        c.res.headers.Set("Cache-Control", "no-store");
        c.res.headers.Set("Retry-After", "3");
        c.AbortWithStatus(503);
        return;
      }
    }
    // Walk from the vault root so that neither the attachment folders nor the file may be a
    // symbolic link; anything not reached that way is missing.
    platform::UniqueFd fd;
    platform::UniqueFd root_fd(
        ::open(layout->VaultRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_fd) fd = OpenBeneath(root_fd.get(), "personal/attachments/" + *rel);
    struct stat sb {};
    if (fd && (::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode))) fd.reset();
    if (!fd) c.res.headers.Set("Cache-Control", "no-store");
    if (VaultLayout()->AttachmentsDir != dir) {
      c.AbortWithStatus(409);
      return;
    }
    if (!fd) {
      c.AbortWithStatus(404);
      return;
    }
    // Vault files are not the program's own pages: a document or drawing that can carry script
    // (HTML, SVG, XML) is shown sandboxed, so it cannot act on this origin's API.
    // Judged by the type actually served, so a sniffed page without a telling name counts too.
    char head[512];
    ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
    std::string type =
        ContentTypeFor(*rel, std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
    c.res.headers.Set("Content-Type", type);
    if (IsActiveContent(type))
      c.res.headers.Set("Content-Security-Policy",
                        "sandbox; default-src 'none'; img-src data:; "
                        "style-src 'unsafe-inline'");
    ServeFile(c, *rel, std::move(fd), static_cast<uint64_t>(sb.st_size), sb.st_mtime);
  };
}

}  // namespace tolv::router
