// One chunk of a streamed chat completion: the record of the few members a chunk carries, read
// in one pass over the event's text without building a JSON value, with the general JSON
// parser taking over for any text the pass does not read on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_util.h"

namespace tolv::llm {

// One element of a delta's "tool_calls".
struct ToolCallFragment {
  enum class Index {
    kAbsent,      // no "index", or null
    kValue,       // an integer, in `index`
    kNotInteger,  // a float, a text or any other value
  };
  Index index_kind = Index::kAbsent;
  int64_t index = 0;
  std::string id;
  std::string type;
  std::string name;       // function.name
  std::string arguments;  // function.arguments
  bool operator==(const ToolCallFragment&) const = default;
};

struct ChunkUsage {
  int64_t prompt_tokens = 0;  // 0 unless an integer
  int64_t completion_tokens = 0;
  bool operator==(const ChunkUsage&) const = default;
};

// What a chunk says. A member of another type than the one named here reads as absent (texts
// as ""); a chunk that is not a JSON object says nothing. On duplicate names the last counts.
struct StreamChunk {
  bool has_error = false;           // a top-level "error" that is not null
  std::optional<ChunkUsage> usage;  // "usage", when an object
  // Of the first element of "choices" (whatever its own "index"), when it is an object:
  std::string finish_reason;
  // ...and of its "delta":
  std::string content;
  std::string reasoning;                     // "reasoning_content"
  std::vector<ToolCallFragment> tool_calls;  // the object elements, in order

  // Empties the record; its texts keep their storage for the next chunk.
  void Clear();
  bool operator==(const StreamChunk&) const = default;
};

// Decodes the JSON text of one event into `out`, which is cleared first and reused so that a
// stream of many chunks allocates little. The result equals that of StreamChunkFromJson over
// base::ParseJson(text); the error is the parser's when the text is not JSON (`out` is then
// unspecified).
Status DecodeStreamChunk(std::string_view text, StreamChunk& out);

// The record of a parsed chunk.
void StreamChunkFromJson(const base::Json& chunk, StreamChunk& out);

namespace internal {
// The one-pass reader alone: true with `out` filled when it read the whole text, false when
// the text needs the general parser (malformed text, numbers it does not convert, repeated
// names it reads, deep nesting, a byte-order mark, a top level that is not an object).
bool ReadStreamChunk(std::string_view text, StreamChunk& out);
}  // namespace internal

}  // namespace tolv::llm
