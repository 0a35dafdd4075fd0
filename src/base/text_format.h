// Texts made from values and outside input: durations for log lines ("0s", "15ms", "1.234s",
// "2m3.5s"), quoted text with escapes, the log key of a path, HTML-escaped text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolv::base {

// `d` in the short form: hours, minutes and seconds with a trimmed fraction; below one
// second in ms, µs or ns.
std::string ShortDuration(std::chrono::nanoseconds d);
// `d` rounded to whole milliseconds, in the short form.
std::string ShortDurationMs(std::chrono::nanoseconds d);

// `s` in double quotes with \", \\, \n, \r, \t, \xHH for other control bytes and for bytes
// that are not part of valid UTF-8; valid multi-byte characters stay as they are. The one
// quoting of outside text in log lines and %q.
std::string QuoteText(std::string_view s);
// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF; the caller has replaced
// surrogates) to `out`.
void AppendUtf8(std::string& out, uint32_t cp);
// `s` without leading and trailing ASCII white space (space, \t, \n, \r, \f, \v).
std::string_view TrimAsciiSpace(std::string_view s);

// The name a path goes by in log lines at INFO and above: the first 16 hex digits of SHA-256
// of `path`, as given (vault files are keyed by their vault-relative path).
std::string PathKey(std::string_view path);
// `text` (an error text, say) with every occurrence of `path` replaced by "path_key=<key>",
// for a log line about that path. An occurrence counts only as a whole name: the bytes next to
// it are not letters, digits, '.', '_' or '-' ("/" is a boundary). `text` as it is when `path`
// is empty.
std::string KeyPathIn(std::string_view text, std::string_view path);

// `s` with & < > " ' replaced by their HTML entities (&amp; &lt; &gt; &#34; &#39;), safe inside
// element text and quoted attribute values.
std::string HtmlEscape(std::string_view s);
// The same, appended to `out`.
void AppendHtmlEscaped(std::string& out, std::string_view s);

}  // namespace tolv::base
