// Image captions: reading a local image of the vault, the caption cache keyed by the image's
// content, inlining captions into a document's text, and the user's caption edits with the
// re-derivation of the documents that show the image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "service/vault_scope.h"

namespace tolv::service {

// The largest image that is read for a caption.
inline constexpr int64_t kMaxCaptionImageBytes = int64_t{10} << 20;

struct ImageFile {
  std::string bytes;
  std::string mime;  // image/png, image/jpeg, image/gif, image/webp or image/bmp
};
// The bytes of the image that `url` ("/attachments/<path>", query and fragment ignored,
// percent escapes decoded) names beneath the scope's attachments folder. Fails for another
// address, an unsupported extension, a path that leaves the folder, a folder or a file that
// is empty or above kMaxCaptionImageBytes; links on the way are refused.
Result<ImageFile> ImageFileBytes(const VaultScope& scope, std::string_view url);

// Whether captions are made: the AI configuration loads, its image_ocr switch is not false,
// and the vision slot has usable credentials.
bool ImageOCREnabled();

// The URL of a Markdown image target: the text between "<" and ">" when it is so bracketed,
// else the text up to the first blank or tab (a title after it is dropped).
std::string ImageURLFromRef(std::string_view target);

// The cached caption of the image's content, or a new one from the vision model that is then
// cached (a row that appeared meanwhile is kept). Empty without error when the model wrote
// nothing. Fails with the image read error or the vision error.
Result<std::string> ResolveImageCaption(const Context& ctx, const VaultScope& scope,
                                        std::string_view url);

struct CaptionedText {
  std::string text;
  int count = 0;  // captions inlined
};
// `text` with each Markdown image replaced by its caption block ("\n\n[图片内容] caption\n\n"),
// or removed when it has no caption or its caption fails (logged); unchanged with 0 when
// captions are off.
CaptionedText InlineImageCaptions(const Context& ctx, const VaultScope& scope,
                                  std::string_view text);

struct ImageCaptionInfo {
  std::string caption;
  std::string model;
  std::string source;
  bool pinned = false;
  bool cached = false;
  // {caption, model, source, pinned, cached}, in this order.
  base::Json ToJson() const;
};
// The stored caption of the image, or an empty record; fails when the image cannot be read
// or the lookup fails.
Result<ImageCaptionInfo> GetImageCaptionInfo(const VaultScope& scope, std::string_view url);

// Stores the trimmed `text` as the image's pinned manual caption (replacing any caption) and
// schedules every document that references `url`; returns their count. Fails for a blank
// text, an unreadable image or a storage error, changing nothing.
Result<int> SetImageCaption(const VaultScope& scope, std::string_view url, std::string_view text);

struct ReDescribed {
  std::string caption;
  int reindexed = 0;
};
// Drops the image's stored caption (pinned or not), describes the image again, stores the
// new automatic caption and schedules the documents that reference `url`. A failed
// description leaves the image without a caption.
Result<ReDescribed> ReOCRImage(const Context& ctx, const VaultScope& scope, std::string_view url);

namespace internal {
// Schedules (after 1 s, derived data cleared) every document whose indexed text contains
// `url`; returns how many were scheduled.
int ReindexDocsReferencing(const VaultScope& scope, std::string_view url);
}  // namespace internal

}  // namespace tolv::service
