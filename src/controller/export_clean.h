// The setup screen's clean export of a vault: the zip archive streamed as a download.
#pragma once

#include <string>
#include <string_view>

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// POST /api/setup/export-clean {path}: the clean export of the registered or open vault
// folder `path` as an "application/zip" attachment named after the vault. 400 for a body
// without a path or a folder that may not be exported (the refusal in the request's
// language), 500 with vault.export.failed when the archive cannot be built.
http::HandlerFunc ExportCleanVault(const FrontHooks* hooks);

namespace internal {
// The Content-Disposition value "attachment" with the parameter filename=`name`: bare when
// `name` is a token, quoted with \-escapes when it is other printable ASCII, otherwise as
// filename*=utf-8''<percent-encoded bytes>.
std::string AttachmentDisposition(std::string_view name);
}  // namespace internal

}  // namespace tolv::controller
