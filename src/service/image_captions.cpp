/*
 * Turns the address of a vault image into a caption and brings the documents that show it up to
 * date when that caption changes. An address is first resolved to bytes beneath the attachments
 * folder, and the SHA-256 of those bytes keys the cache, so copies of a picture share one caption.
 * Inlining asks the vision model only when the cache has no row. A user's edit changes the cached
 * row first and schedules the referencing documents after it, because their new run reads the
 * cache.
 */
#include "service/image_captions.h"

#include <re2/re2.h>

#include <cerrno>

#include "base/confined.h"
#include "base/hash.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "llm/client.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/hooks.h"
#include "service/prompted_tasks.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

constexpr std::string_view kAttachmentsPrefix = "/attachments/";

// Expects the extension in lower case with its dot. The empty result is what ImageFileBytes
// reports as an unsupported type.
std::string_view MimeOf(std::string_view ext) {
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  return "";
}

// Changes A to Z only, so the bytes of a UTF-8 name pass through as they are, whatever the locale.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The URL's path without query and fragment.
std::string_view UrlPath(std::string_view url) {
  size_t cut = url.find_first_of("?#");
  return cut == std::string_view::npos ? url : url.substr(0, cut);
}

// The image's `rel` column: the URL without its "/attachments/" start.
std::string RelOfUrl(std::string_view url) {
  std::string_view path = UrlPath(url);
  if (path.starts_with(kAttachmentsPrefix)) path.remove_prefix(kAttachmentsPrefix.size());
  return std::string(path);
}

// An attachment URL names a vault file and goes by its path key; any other address is
// outside text.
std::string UrlForLog(std::string_view url) {
  return url.starts_with(kAttachmentsPrefix) ? base::PathKey(url) : base::QuoteText(url);
}

// Group 1 spans the whole reference and group 2 its target. The outer group is needed because
// FindAndConsume reports captures, not the extent of the match.
const RE2& ImageRefPattern() {
  static const RE2 kImageRef(R"((!\[[^\]]*\]\(([^)]*)\)))");
  return kImageRef;
}

}  // namespace

Result<ImageFile> ImageFileBytes(const VaultScope& scope, std::string_view url) {
  if (!url.starts_with(kAttachmentsPrefix))
    return Fail(localize::NewError("service.error.non_local_image_address_fa9779"));
  std::string_view path = UrlPath(url);
  // The dot is looked for in the last segment only: "/attachments/v1.2/a" has no extension, not
  // ".2/a".
  std::string_view last = path.substr(path.rfind('/') + 1);
  size_t dot = last.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : AsciiLower(last.substr(dot));
  std::string_view mime = MimeOf(ext);
  if (mime.empty())
    return Fail(localize::Errorf("service.error.unsupported_image_type_q_6002f2", ext));
  // Decoding follows the query cut, so an escaped "%3F" stays part of the file name. A NUL is
  // refused because it would end the path early in a system call.
  std::optional<std::string> decoded = base::PathUnescape(path.substr(kAttachmentsPrefix.size()));
  if (!decoded || decoded->find('\0') != std::string::npos)
    return Fail(localize::NewError("service.error.invalid_picture_path_2a4888"));
  // The checks below need the decoded, cleaned form: "%2e%2e/secret.png" is refused just as
  // "../secret.png" is.
  std::string inner = base::CleanPath(*decoded);
  if (inner == "." || inner == ".." || inner.starts_with("../") || base::IsAbsPath(inner))
    return Fail(localize::NewError("service.error.invalid_picture_path_2a4888"));
  // The attachments folder relative to the document folder the scope opens.
  std::string attachments = scope.paths.attachments_dir;
  std::string docs = scope.paths.document_dir;
  // The added slash makes the match end at a folder border: with "/v/docs", the folder
  // "/v/docs2/attachments" does not count as inside.
  if (docs.empty() || !attachments.starts_with(docs + "/"))
    return Fail(Error(models::kErrVaultNotOpen));
  // With documents in "/v" and attachments in "/v/personal/attachments", "a.png" becomes
  // "personal/attachments/a.png"; the 1 skips the slash.
  std::string rel = attachments.substr(docs.size() + 1) + "/" + inner;
  platform::ConfinedDir root = TOLV_TRY(scope.OpenRoot());
  // Reading at most one byte past the limit keeps a huge file out of memory while a file of
  // exactly the limit still arrives whole.
  auto prefix = base::ReadConfinedFilePrefix(root, rel, kMaxCaptionImageBytes + 1);
  if (!prefix) {
    // A folder named like an image passes the extension test and shows itself only here.
    if (base::ErrnoOf(prefix.error()) == EISDIR)
      return Fail(localize::NewError("service.error.image_size_invalid_f3f4e7"));
    return Fail(prefix.error());
  }
  // The last condition refuses a read whose length differs from the reported size, so no caption
  // is made from part of an image.
  if (prefix->size < 1 || prefix->size > kMaxCaptionImageBytes ||
      prefix->data.size() != static_cast<size_t>(prefix->size))
    return Fail(localize::NewError("service.error.image_size_invalid_f3f4e7"));
  return ImageFile{std::move(prefix->data), std::string(mime)};
}

bool ImageOCREnabled() {
  auto cfg = llm::LoadConfig();
  if (!cfg) return false;
  // An unset switch counts as on; only an explicit false turns captions off.
  if (cfg->image_ocr.has_value() && !*cfg->image_ocr) return false;
  return cfg->VisionCreds().ok;
}

std::string ImageURLFromRef(std::string_view target) {
  std::string t = TrimSpace(target);
  std::string_view v = t;
  if (v.starts_with('<')) {
    // Without a closing ">" the target falls through to the rule for plain ones, so
    // "<unclosed.png" comes back unchanged.
    size_t close = v.find('>', 1);
    if (close != std::string_view::npos) return std::string(v.substr(1, close - 1));
  }
  size_t blank = v.find_first_of(" \t");
  return std::string(blank == std::string_view::npos ? v : v.substr(0, blank));
}

Result<std::string> ResolveImageCaption(const Context& ctx, const VaultScope& scope,
                                        std::string_view url) {
  ImageFile img = TOLV_TRY(ImageFileBytes(scope, url));
  std::string hash = base::Sha256Hex(img.bytes);
  // A failed lookup is treated like a missing row: it costs a request, not the caption.
  if (auto row = models::GetImageCaption(scope.db, hash); row && *row) return (*row)->caption;
  // No request for a vault that is no longer the open one.
  TOLV_CHECK(ctx.Check());
  if (!scope.StillCurrent()) return Fail(Error(models::kErrVaultNotOpen));
  std::string uri = "data:" + img.mime + ";base64," + base::Base64Encode(img.bytes);
  DescribedImage described = TOLV_TRY(DescribeImage(ctx, uri));
  // An empty answer is not stored, so the next call asks the model again.
  if (described.caption.empty()) return std::string();
  models::ImageCaption row;
  row.img_hash = hash;
  row.rel = RelOfUrl(url);
  row.caption = described.caption;
  row.model = described.model;
  row.source = "auto";
  row.pinned = false;
  // The vault may have changed during the request. The caller still gets the caption, but nothing
  // is written for a vault that is no longer open.
  if (!scope.StillCurrent()) return described.caption;
  if (Status st = models::PutImageCaption(scope.db, row); !st)
    LOG_WARN("[ocr] caption cache write failed for {}: {}", UrlForLog(url),
             base::QuoteText(st.error().message()));
  return described.caption;
}

CaptionedText InlineImageCaptions(const Context& ctx, const VaultScope& scope,
                                  std::string_view text) {
  CaptionedText out;
  if (!ImageOCREnabled()) {
    out.text = std::string(text);
    return out;
  }
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece whole, target;
  size_t done = 0;
  while (RE2::FindAndConsume(&input, ImageRefPattern(), &whole, &target)) {
    // The match points into `text`, so the pointer difference is its offset. In "a![](/x)b" the
    // start is 1 and `done` becomes 8, which leaves "b" for the final append.
    size_t start = static_cast<size_t>(whole.data() - text.data());
    out.text.append(text.substr(done, start - done));
    done = start + whole.size();
    std::string url = ImageURLFromRef(std::string_view(target.data(), target.size()));
    auto caption = ResolveImageCaption(ctx, scope, url);
    if (!caption) {
      LOG_WARN("[ocr] caption skipped for {}: {}", UrlForLog(url),
               base::QuoteText(caption.error().message()));
    } else if (!caption->empty()) {
      out.text += "\n\n[图片内容] ";
      out.text += *caption;
      out.text += "\n\n";
      ++out.count;
    }
  }
  out.text.append(text.substr(done));
  return out;
}

base::Json ImageCaptionInfo::ToJson() const {
  base::Json j = base::Json::object();
  j["caption"] = caption;
  j["model"] = model;
  j["source"] = source;
  j["pinned"] = pinned;
  j["cached"] = cached;
  return j;
}

Result<ImageCaptionInfo> GetImageCaptionInfo(const VaultScope& scope, std::string_view url) {
  ImageFile img = TOLV_TRY(ImageFileBytes(scope, url));
  auto row = TOLV_TRY(models::GetImageCaption(scope.db, base::Sha256Hex(img.bytes)));
  ImageCaptionInfo info;
  // No row is a normal answer, with `cached` false; the model is not asked.
  if (!row) return info;
  info.caption = row->caption;
  info.model = row->model;
  info.source = row->source;
  info.pinned = row->pinned;
  info.cached = true;
  return info;
}

Result<int> SetImageCaption(const VaultScope& scope, std::string_view url, std::string_view text) {
  std::string caption = TrimSpace(text);
  if (caption.empty())
    return Fail(localize::NewError("service.error.description_cannot_be_empty_ec86d2"));
  // The image is read before the write, since its hash is the key. The caption then holds for
  // every copy of the content, but only documents naming this address are scheduled.
  ImageFile img = TOLV_TRY(ImageFileBytes(scope, url));
  TOLV_CHECK(
      models::PinImageCaption(scope.db, base::Sha256Hex(img.bytes), RelOfUrl(url), caption, ""));
  return internal::ReindexDocsReferencing(scope, url);
}

Result<ReDescribed> ReOCRImage(const Context& ctx, const VaultScope& scope, std::string_view url) {
  ImageFile img = TOLV_TRY(ImageFileBytes(scope, url));
  // Must come before the resolve, which would otherwise return the stored caption without a
  // request.
  TOLV_CHECK(models::DeleteImageCaption(scope.db, base::Sha256Hex(img.bytes)));
  std::string caption = TOLV_TRY(ResolveImageCaption(ctx, scope, url));
  return ReDescribed{std::move(caption), internal::ReindexDocsReferencing(scope, url)};
}

namespace internal {

// One document's failure is logged and skipped, so the others are still scheduled and the count
// covers only those that were.
int ReindexDocsReferencing(const VaultScope& scope, std::string_view url) {
  auto docs = models::ListDocsReferencing(scope.db, url);
  if (!docs) {
    LOG_WARN("[ocr] reindex lookup failed for {}: {}", UrlForLog(url),
             base::QuoteText(docs.error().message()));
    return 0;
  }
  // Opened once for all documents. If that fails, each read below reports the same error and the
  // count stays 0.
  auto root = scope.OpenRoot();
  int count = 0;
  for (const models::Document& doc : *docs) {
    Result<std::string> text = root ? base::ReadConfinedFile(*root, doc.rel_path)
                                    : Result<std::string>(Fail(root.error()));
    if (!text) {
      LOG_WARN("[ocr] reindex read {} failed: {}", base::PathKey(doc.rel_path),
               base::QuoteText(text.error().message()));
      continue;
    }
    // The document's own text has not changed, only a caption in it, so the old derived data is
    // cleared before the new run is scheduled.
    if (Status st = models::InvalidateDocDerived(scope.db, doc.id); !st) {
      LOG_WARN("[ocr] reindex invalidate {} failed: {}", base::PathKey(doc.rel_path),
               base::QuoteText(st.error().message()));
      continue;
    }
    ScheduleDocMetaIn(scope, doc.id, doc.title, *text, std::chrono::seconds(1));
    ++count;
  }
  if (count > 0)
    LOG_INFO("[ocr] caption change: {} referencing document(s) scheduled for re-derivation", count);
  return count;
}

}  // namespace internal

}  // namespace tolv::service
