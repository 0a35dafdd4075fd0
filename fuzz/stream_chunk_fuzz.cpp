// Chunks of a streamed chat completion: the one-pass reader against the general parser.
// Input: the JSON text of one event.
#include <cstdint>
#include <string>

#include "base/json_util.h"
#include "fuzz/fuzz_check.h"
#include "llm/stream_chunk.h"

namespace {

using tolv::llm::StreamChunk;

// A record as a stream leaves it: full of the chunk before.
StreamChunk Used() {
  StreamChunk c;
  (void)tolv::llm::DecodeStreamChunk(
      R"({"choices":[{"delta":{"content":"a","reasoning_content":"r","tool_calls":[{"index":0,)"
      R"("id":"c","function":{"name":"n","arguments":"{}"}}]},"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":1,"completion_tokens":2},"error":1})",
      c);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = tolv::fuzz::AsView(data, size);
  auto parsed = tolv::base::ParseJson(text);

  StreamChunk one_pass = Used();
  bool read = tolv::llm::internal::ReadStreamChunk(text, one_pass);
  // The reader takes only what the general parser takes, and reads it the same.
  if (read) TOLV_FUZZ_CHECK(parsed.has_value());

  StreamChunk decoded = Used();
  tolv::Status st = tolv::llm::DecodeStreamChunk(text, decoded);
  if (!parsed) {
    TOLV_FUZZ_CHECK(!st);
    TOLV_FUZZ_CHECK(st.error().message() == parsed.error().message());
    return 0;
  }
  TOLV_FUZZ_CHECK(st.has_value());
  StreamChunk expected;
  tolv::llm::StreamChunkFromJson(*parsed, expected);
  TOLV_FUZZ_CHECK(decoded == expected);
  if (read) TOLV_FUZZ_CHECK(one_pass == expected);
  return 0;
}
