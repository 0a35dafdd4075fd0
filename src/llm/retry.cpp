/*
 * Wraps AI calls in a single retry and prepares short texts for the log. The text helpers work on
 * UTF-8 bytes and count a character at its first byte, so cuts never split one. LogPromptMessages
 * builds on them to describe a prompt without writing its content at INFO.
 */
#include "llm/retry.h"

#include <curl/curl.h>

#include "base/text_format.h"
#include "llm/errors.h"
#include "llm/transport.h"
#include "logging/log.h"

namespace tolv::llm {

Status WithAIRetry(const Context& ctx, std::string_view tag, const std::function<Status()>& call) {
  // Used only in the log line. The single retry is written out below, so changing this number does
  // not add attempts.
  constexpr int kAttempts = 2;
  Status first = call();
  if (first || !IsRetryableAIError(first.error())) return first;
  auto pause = Settings()->retry_pause;
  LOG_WARN("[apply] {}: transient upstream error (attempt {}/{}), retry in {}: {}", tag, 1,
           kAttempts, base::ShortDurationMs(pause), base::QuoteText(first.error().message()));
  // WaitFor returns true when the context ended during the pause; the second call is then skipped.
  if (ctx.WaitFor(pause)) return Fail(ctx.Err());
  return call();
}

std::string HostOf(std::string_view url) {
  std::string out(url);
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, out.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
      out = host;
      if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port)
        out += ":" + std::string(port);
    }
    // curl_free accepts null, so this also holds when a part was not found.
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

size_t CountChars(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string PreviewText(std::string_view text, size_t n) {
  std::string folded;
  bool gap = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A gap is only noted here and written before the next visible character, so blanks at
      // either end vanish.
      gap = !folded.empty();
      continue;
    }
    if (gap) folded.push_back(' ');
    gap = false;
    folded.push_back(c);
  }
  if (CountChars(folded) <= n) return folded;
  size_t chars = 0, i = 0;
  for (; i < folded.size(); ++i) {
    if ((static_cast<unsigned char>(folded[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of character n+1. For "a b" and n = 2, i is 2 and the result is "a
      // …".
      if (chars == n) break;
      ++chars;
    }
  }
  return folded.substr(0, i) + "…";
}

void LogPromptMessages(std::string_view tag, const base::Json& messages) {
  if (!messages.is_array()) return;
  size_t index = 0;
  for (const base::Json& m : messages) {
    std::string text;
    int images = 0;
    // The contains check must come first: operator[] on a const object may not be given a missing
    // key.
    const base::Json* content = m.contains("content") ? &m["content"] : nullptr;
    if (content && content->is_array()) {
      for (const base::Json& part : *content) {
        std::string type = part.value("type", "");
        if (type == "text") text += part.value("text", "");
        if (type == "image_url") ++images;
      }
    } else if (content && content->is_string()) {
      text = content->get<std::string>();
    }
    std::string role = m.value("role", "");
    // Note and chat text stays out of the log at INFO.
    LOG_INFO("[llm] {}: msg[{}] role={} chars={} images={}", tag, index, role, CountChars(text),
             images);
    if (logging::Enabled(logging::Level::kDebug)) {
      std::string preview = PreviewText(text, 160);
      if (images > 0) preview = fmt::format("[+{} image] {}", images, preview);
      LOG_DEBUG("[llm] {}: msg[{}] preview={}", tag, index, base::QuoteText(preview));
    }
    ++index;
  }
}

}  // namespace tolv::llm
