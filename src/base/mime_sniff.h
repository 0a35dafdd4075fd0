// Content-type sniffing of bytes of unknown type, never yielding a type a browser would run
// as a page.
#pragma once

#include <string>
#include <string_view>

namespace tolv::base {

// The type of `bytes` by their first 512 bytes, after the unknown-type rules of browsers with
// scriptable types left out: byte-order marks and text without binary bytes give
// "text/plain", then PDF, PostScript, the image, audio, video and archive signatures; anything
// else is "application/octet-stream". Markup (HTML, XML, SVG) is never recognised, so bytes that
// hold it come out as "text/plain" and cannot be served as a page of the caller's origin.
std::string SniffContentType(std::string_view bytes);

}  // namespace tolv::base
