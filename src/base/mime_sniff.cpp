/*
 * Classifies a byte string by looking only at its first 512 bytes. Text marks and document
 * signatures are tried first, then a scan for binary bytes decides whether the rest counts as
 * text. Only input that holds a binary byte reaches the media table and then the MP4 check, so the
 * order of these steps is part of the result. No table entry names a markup type.
 */
#include "base/mime_sniff.h"

#include <cstdint>

namespace tolv::base {
namespace {

constexpr size_t kHeaderBytes = 512;

// A signature: `mask` selects the bits of the header that must equal `pattern`.
struct Signature {
  // Must be as long as `mask`, and zero wherever the mask is zero, or the entry can never match.
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

bool Matches(std::string_view header, const Signature& s) {
  if (header.size() < s.pattern.size()) return false;
  for (size_t i = 0; i < s.pattern.size(); ++i) {
    // A zero mask byte accepts any header byte: the four size bytes after "RIFF" are skipped this
    // way.
    auto m = static_cast<uint8_t>(s.mask[i]);
    if ((static_cast<uint8_t>(header[i]) & m) != static_cast<uint8_t>(s.pattern[i])) return false;
  }
  return true;
}

using namespace std::string_view_literals;

// Text marks and documents that are not scriptable.
constexpr Signature kTextAndDocs[] = {
    {"\xFE\xFF"sv, "\xFF\xFF"sv, "text/plain"},
    {"\xFF\xFE"sv, "\xFF\xFF"sv, "text/plain"},
    {"\xEF\xBB\xBF"sv, "\xFF\xFF\xFF"sv, "text/plain"},
    {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/postscript"},
};

// "AIFF" and "AVI " are separate literals because their "A" would otherwise be read as part of the
// preceding hex escape.
constexpr Signature kMedia[] = {
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
    {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, "application/zip"},
    {"Rar \x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"},
};

// Tab, line feed, form feed, carriage return and escape (0x1B) count as text, as do all bytes from
// 0x20 up.
bool IsBinaryByte(uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// Needs four readable bytes from `at`. The casts to unsigned stop bytes of 0x80 and above from
// being sign-extended.
uint32_t BigEndian32(std::string_view s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(s[at + 3])};
}

// An ISO base media file whose brands name MP4.
bool IsMp4(std::string_view h) {
  if (h.size() < 12) return false;
  uint32_t box = BigEndian32(h, 0);
  // The whole box must lie within the header passed in, so the loop below can trust `box` as its
  // limit.
  if (box > h.size() || box % 4 != 0 || box < 12 || h.substr(4, 4) != "ftyp") return false;
  if (h.substr(8, 3) == "mp4") return true;
  // Starts at 16 because bytes 12 to 15 hold the minor version, not a brand. A box of 24 gives
  // brands at 16 and 20.
  for (size_t at = 16; at + 3 <= box; at += 4)
    if (h.substr(at, 3) == "mp4") return true;
  return false;
}

}  // namespace

std::string SniffContentType(std::string_view bytes) {
  std::string_view header = bytes.substr(0, kHeaderBytes);
  for (const auto& s : kTextAndDocs)
    if (Matches(header, s)) return std::string(s.type);
  bool binary = false;
  for (char ch : header)
    if (IsBinaryByte(static_cast<uint8_t>(ch))) {
      binary = true;
      break;
    }
  // A signature made of printable bytes alone, such as "GIF89a", ends here as text; so does empty
  // input.
  if (!binary) return "text/plain";
  for (const auto& s : kMedia)
    if (Matches(header, s)) return std::string(s.type);
  if (IsMp4(header)) return "video/mp4";
  return "application/octet-stream";
}

}  // namespace tolv::base
