#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path_util.h"
#include "platform/confined_dir.h"
#include "router/front_state.h"
#include "router/static_files.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::router {
namespace {

// Opens the regular file `rel` beneath the vault root without following a symbolic link at
// any step; a FIFO or device never blocks the open. Empty when that fails.
platform::UniqueFd OpenAttachment(const std::string& vault_root, const vault::RelPath& rel,
                                  struct stat* st) {
  auto root = platform::ConfinedDir::Open(vault_root);
  if (!root) return {};
  auto fd = root->OpenFile("personal/attachments/" + rel.Str(), O_RDONLY | O_NONBLOCK);
  if (!fd) return {};
  if (::fstat(fd->get(), st) != 0 || !S_ISREG(st->st_mode) ||
      ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK) != 0)
    return {};
  return std::move(*fd);
}

}  // namespace

// Types a browser would run script in.
static bool IsActiveContent(std::string_view content_type) {
  for (std::string_view active : {"text/html", "application/xhtml+xml", "image/svg+xml", "text/xml",
                                  "application/xml", "text/xsl"})
    if (content_type.starts_with(active)) return true;
  return false;
}

http::HandlerFunc ServeAttachment(const FrontState* st) {
  return [st](http::Ctx& c) {
    auto layout = vault::VaultLayout();
    const std::string dir = layout->attachments_dir;
    if (dir.empty() || layout->vault_root.empty()) {
      c.AbortWithStatus(404);
      return;
    }
    std::string fp = c.req.Param("filepath");
    if (fp.starts_with("/")) fp = fp.substr(1);
    auto rel = vault::RelPath::Parse(fp);
    if (!rel) {
      c.AbortWithStatus(400);
      return;
    }
    std::string full = base::JoinPath(dir, rel->Str());
    if (c.req.method == "GET") {
      c.res.WatchPeer();  // a cloud fetch may take a while
      if (auto st_ok = st->opts.hooks.ensure_attachment(c.req.ctx, full); !st_ok) {
        c.res.headers.Set("Cache-Control", "no-store");
        c.res.headers.Set("Retry-After", "3");
        c.AbortWithStatus(503);
        return;
      }
    }
    // Resolved from the vault root so that neither the attachment folders nor the file may be
    // a symbolic link; anything not reached that way is missing.
    struct stat sb{};
    platform::UniqueFd fd = OpenAttachment(layout->vault_root, *rel, &sb);
    if (!fd) c.res.headers.Set("Cache-Control", "no-store");
    if (vault::VaultLayout()->attachments_dir != dir) {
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
        ContentTypeFor(rel->Str(), std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
    c.res.headers.Set("Content-Type", type);
    if (IsActiveContent(type))
      c.res.headers.Set("Content-Security-Policy",
                        "sandbox; default-src 'none'; img-src data:; "
                        "style-src 'unsafe-inline'");
    ServeFile(c, rel->Str(), std::move(fd), static_cast<uint64_t>(sb.st_size), sb.st_mtime);
  };
}

}  // namespace tolv::router
