/*
 * Serves a vault's clean export as a zip download. The request's path is checked first, then the
 * archive is built, and its descriptor is handed to the response, so the zip is not loaded into
 * memory here. The download name is encoded by a helper that picks the plainest header form the
 * name allows.
 */
#include "controller/export_clean.h"

#include <cstring>
#include <memory>

#include "base/text_format.h"
#include "controller/api.h"
#include "localize/translate.h"
#include "service/clean_export.h"
#include "service/tags.h"
#include "service/vault_reveal_dir.h"

namespace tolv::controller {
namespace {

// strchr also finds the terminating zero of the list, so a NUL character counts as special.
bool TSpecial(char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr; }

// The cast matters where char is signed: a byte such as 0xE7 would otherwise compare as a negative
// number. Space (0x20) and DEL (0x7f) are both outside the range.
bool TokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !TSpecial(c);
}

}  // namespace

namespace internal {

std::string AttachmentDisposition(std::string_view name) {
  // An empty name is not a token but does count as ASCII, so it ends up as filename=\"\".
  bool token = !name.empty(), ascii = true;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) ascii = false;
    if (!TokenChar(c)) token = false;
  }
  std::string out = "attachment; filename";
  if (!ascii) {
    out += "*=utf-8''";
    for (char c : name) {
      auto u = static_cast<unsigned char>(c);
      // The characters *, ' and % are legal in a token but have a meaning of their own in the
      // extended form, so they are encoded as well. Each byte is handled separately: a space
      // becomes %20 and a three-byte character becomes three escapes.
      if (u <= 0x20 || u >= 0x7f || c == '*' || c == '\'' || c == '%' || TSpecial(c)) {
        out += fmt::format("%{:02X}", u);
      } else {
        out += c;
      }
    }
    return out;
  }
  out += '=';
  if (token) return out + std::string(name);
  out += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace internal

http::HandlerFunc ExportCleanVault(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string path;
    // Trimming is used only to detect a blank path; the service calls below get the text as it was
    // sent.
    if (!DecodeBody(c.req, {{"path", &path}}) || service::TrimSpace(path).empty()) {
      ReplyError(c, *hooks, 400, "api.error.vault_reveal_request");
      return;
    }
    // Only the verdict is used here. The resolved directory is dropped, and the export below
    // starts again from the path.
    if (auto dir = service::ResolveVaultRevealDirectory(path); !dir) {
      ReplyErrorText(c, 400,
                     localize::TranslateMessage(ReplyLocale(c.req, *hooks), dir.error().message()));
      return;
    }
    auto archive = service::BuildCleanVaultExport(c.req.ctx, path);
    if (!archive) {
      ReplyError(c, *hooks, 500, "vault.export.failed");
      return;
    }
    // The archive is already unlinked: the reply's descriptor is its last holder, so it is
    // freed once the reply is written or the peer goes away.
    auto span = std::make_shared<http::FileSpan>();
    span->fd = std::move(archive->fd);
    span->length = archive->size;
    c.res.status = 200;
    c.res.headers.Set("Cache-Control", "no-store");
    c.res.headers.Set("Content-Disposition",
                      internal::AttachmentDisposition(service::CleanVaultExportName(path)));
    c.res.headers.Set("Content-Type", "application/zip");
    // The content comes from the file span, so text left in the body is removed.
    c.res.body.clear();
    c.res.file = std::move(span);
    c.Abort();
  };
}

}  // namespace tolv::controller
