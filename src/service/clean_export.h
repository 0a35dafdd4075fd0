// The clean export of a vault: a zip archive of its own content (documents, attachments, asset
// libraries, sticky notes, conversations, system documents, order files, tag sidecars,
// favourites and the whiteboard shape library) without the database, history, trash,
// versions, sync state, configuration, locks, logs and hidden clutter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "platform/unique_fd.h"

namespace tolv::service {

// A finished archive: open read-only at its start. Its temporary file is already removed from
// the folder, so closing the descriptor frees it and nothing outlives the holder, not even
// after a crash.
struct CleanExport {
  platform::UniqueFd fd;
  uint64_t size = 0;
};

// Builds the archive of the vault folder `path` ("" for the open vault), which must be one
// ResolveVaultRevealDirectory accepts (its errors unchanged); the vault need not be open.
// Entries are vault-relative, in lexical order, folders as "name/", files Deflate-compressed
// with their size, modification time and mode. Everything is read through a confined handle
// of the vault folder and nothing is written into the vault. Errors: the resolver's, the
// temporary file's (made in $TMPDIR, else /tmp), service.error.clean_export_link for a symbolic
// link or special file among the exported paths, service.error.clean_export_changed for a file that
// changed while it was read, "invalid archive path" for a name a zip cannot carry safely
// (backslash, ':', control characters), and the context's error once it ends. A failure leaves no
// temporary file.
Result<CleanExport> BuildCleanVaultExport(const Context& ctx, const std::string& path);

// The download name of the export of the vault at `path`: its display name with control
// characters and < > : " / \ | ? * made '_', blanks and dots trimmed ("vault" when nothing is
// left), followed by "-clean.zip".
std::string CleanVaultExportName(const std::string& path);

// The export's test seam: `opened` is called with an entry's vault-relative path once its file
// is open for the copy and checked, before its first byte is read; it does nothing by default.
// Not for production use.
struct CleanExportHooks {
  std::function<void(const std::string&)> opened = [](const std::string&) {};
};
base::Seam<CleanExportHooks>& CleanExportSeam();

namespace internal {
// Whether the vault-relative `rel` ("." for the root) is exported; for a folder, false also
// means nothing below it is visited.
bool CleanExportEntry(std::string_view rel, bool is_dir);
}  // namespace internal

}  // namespace tolv::service
