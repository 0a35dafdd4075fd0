#include "llm/stream_chunk.h"

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/text_format.h"

namespace tolv::llm {
namespace {

using base::Json;

// Chunks nest five levels; deeper text is left to the general parser and its own limit.
constexpr int kMaxDepth = 64;
// Numbers of more digits than this, or whose exponent could reach past a double, are left to
// the general parser, which refuses a number that does not fit a double.
constexpr int64_t kMaxNumberDigits = 300;

// The length of the valid UTF-8 sequence at `s`, or 0: no overlong forms, no surrogates,
// nothing past U+10FFFF (the general parser refuses those bytes).
size_t Utf8Length(const unsigned char* s, const unsigned char* end) {
  auto in = [&](size_t i, unsigned lo, unsigned hi) {
    return s + i < end && s[i] >= lo && s[i] <= hi;
  };
  unsigned c = s[0];
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3)
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that stand for themselves inside a JSON text: printable ASCII but the quote and the
// backslash. Anything else stops the scan of a text.
constexpr std::array<bool, 256> kPlainTextBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// The first byte at or after `p` that is not in kPlainTextBytes, or `end`. Sixteen bytes at a
// time where the machine allows: a quote, a backslash, a control byte or a byte of 0x80 and
// above (negative as a signed byte) stops the scan.
inline const unsigned char* ScanPlain(const unsigned char* p, const unsigned char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && kPlainTextBytes[*p]) ++p;
  return p;
}

// Whether a member name is `name`; the fixed length lets the compiler compare inline.
template <size_t N>
bool Is(std::string_view key, const char (&name)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// Marks `bit` in `seen`; false when it was marked already (a repeated name).
bool Once(unsigned& seen, unsigned bit) {
  if (seen & bit) return false;
  seen |= bit;
  return true;
}

// Reads a chunk's text front to back. Every method returns false for text it does not take,
// which sends the whole text to the general parser; the reader never guesses.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool Chunk(StreamChunk& out) {
    if (Peek() != '{') return false;
    unsigned seen = 0;
    bool ok = Object([&](std::string_view key) {
      if (Is(key, "error")) {
        if (!Once(seen, 1)) return false;
        if (Peek() == 'n') return Literal("null");
        out.has_error = true;
        return SkipValue();
      }
      if (Is(key, "usage")) {
        if (!Once(seen, 2)) return false;
        if (Peek() != '{') return SkipValue();
        out.usage.emplace();
        return Usage(*out.usage);
      }
      if (Is(key, "choices")) {
        if (!Once(seen, 4)) return false;
        if (Peek() != '[') return SkipValue();
        return Array([&](size_t i) {
          if (i == 0 && Peek() == '{') return Choice(out);
          return SkipValue();
        });
      }
      return SkipValue();
    });
    SkipSpace();
    return ok && p_ == end_;
  }

 private:
  enum class NumberKind { kInt, kBigInt, kFloat };

  [[gnu::always_inline]] void SkipSpace() {
    // Streams rarely put white space between tokens.
    if (p_ < end_ && *p_ > ' ') return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  // The next byte that is not white space; 0 at the end.
  [[gnu::always_inline]] unsigned char Peek() {
    SkipSpace();
    return p_ < end_ ? *p_ : 0;
  }
  [[gnu::always_inline]] bool Consume(char c) {
    if (Peek() != static_cast<unsigned char>(c)) return false;
    ++p_;
    return true;
  }
  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // An object at '{': `member(key)` reads each value, with the reader at its first byte.
  template <typename F>
  bool Object(F&& member) {
    if (++depth_ > kMaxDepth) return false;
    ++p_;
    if (!Consume('}')) {
      for (;;) {
        if (Peek() != '"') return false;
        std::string_view key;
        if (!Key(key) || !Consume(':')) return false;
        SkipSpace();
        if (!member(key)) return false;
        if (Consume(',')) continue;
        if (!Consume('}')) return false;
        break;
      }
    }
    --depth_;
    return true;
  }

  // An array at '[': `element(i)` reads each element.
  template <typename F>
  bool Array(F&& element) {
    if (++depth_ > kMaxDepth) return false;
    ++p_;
    if (!Consume(']')) {
      for (size_t i = 0;; ++i) {
        SkipSpace();
        if (!element(i)) return false;
        if (Consume(',')) continue;
        if (!Consume(']')) return false;
        break;
      }
    }
    --depth_;
    return true;
  }

  bool SkipValue() {
    switch (Peek()) {
      case '"':
        return String(nullptr);
      case '{':
        return Object([this](std::string_view) { return SkipValue(); });
      case '[':
        return Array([this](size_t) { return SkipValue(); });
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default: {
        NumberKind kind;
        int64_t value;
        return Number(kind, value);
      }
    }
  }

  // A text at '"', appended to `out` unless null.
  bool String(std::string* out) {
    ++p_;
    for (;;) {
      const unsigned char* run = p_;
      for (;;) {
        p_ = ScanPlain(p_, end_);
        if (p_ == end_ || *p_ < 0x80) break;
        size_t n = Utf8Length(p_, end_);
        if (n == 0) return false;
        p_ += n;
      }
      if (out) out->append(reinterpret_cast<const char*>(run), p_ - run);
      if (p_ == end_ || *p_ < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (!Escape(out)) return false;
    }
  }

  // The escape at '\\'.
  bool Escape(std::string* out) {
    ++p_;
    if (p_ == end_) return false;
    char c = static_cast<char>(*p_++);
    char plain;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = c;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        int32_t cp = Hex4();
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate only as the first half of a pair.
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          int32_t low = Hex4();
          if (low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) base::AppendUtf8(*out, static_cast<uint32_t>(cp));
        return true;
      }
      default:
        return false;
    }
    if (out) *out += plain;
    return true;
  }

  // Four hexadecimal digits as a value, or -1.
  int32_t Hex4() {
    if (end_ - p_ < 4) return -1;
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(static_cast<char>(p_[i]));
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  // A member name at '"'. A name without escapes is a view of the text; one with escapes is
  // decoded into scratch storage, valid until the next name.
  bool Key(std::string_view& key) {
    const unsigned char* start = p_ + 1;
    const unsigned char* q = start;
    q = ScanPlain(q, end_);
    if (q < end_ && *q == '"') {
      key = std::string_view(reinterpret_cast<const char*>(start), q - start);
      p_ = q + 1;
      return true;
    }
    key_scratch_.clear();
    if (!String(&key_scratch_)) return false;
    key = key_scratch_;
    return true;
  }

  // A number; `value` is set for kInt (one that fits int64_t).
  bool Number(NumberKind& kind, int64_t& value) {
    bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    const unsigned char* digits = p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    int64_t int_digits = p_ - digits;
    if (int_digits > kMaxNumberDigits) return false;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      const unsigned char* frac = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == frac) return false;
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative_exp = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative_exp = *p_++ == '-';
      const unsigned char* exp = p_;
      int64_t e = 0;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        if (e <= kMaxNumberDigits) e = e * 10 + (*p_ - '0');
        ++p_;
      }
      if (p_ == exp) return false;
      // A small exponent at most underflows to zero, which the general parser takes too.
      if (!negative_exp && int_digits + e > kMaxNumberDigits) return false;
      is_float = true;
    }
    if (is_float) {
      kind = NumberKind::kFloat;
      return true;
    }
    // Beyond 19 digits nothing fits int64_t; the general parser makes such an integer an
    // unsigned one or a float.
    kind = NumberKind::kBigInt;
    if (int_digits > 19) return true;
    uint64_t v = 0;
    for (const unsigned char* d = digits; d < p_; ++d) v = v * 10 + (*d - '0');
    uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (v > limit) return true;
    kind = NumberKind::kInt;
    value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
  }

  // A text member: the text, or "" for a value of another type.
  bool Text(std::string& out) {
    if (Peek() != '"') return SkipValue();
    return String(&out);
  }

  // An integer member: its value, or 0 for a float or a value of another type. An integer
  // beyond int64_t is left to the general parser.
  bool Int(int64_t& out) {
    unsigned char c = Peek();
    if (c != '-' && (c < '0' || c > '9')) return SkipValue();
    NumberKind kind;
    int64_t value = 0;
    if (!Number(kind, value) || kind == NumberKind::kBigInt) return false;
    out = kind == NumberKind::kInt ? value : 0;
    return true;
  }

  bool Usage(ChunkUsage& out) {
    unsigned seen = 0;
    return Object([&](std::string_view key) {
      if (Is(key, "prompt_tokens")) return Once(seen, 1) && Int(out.prompt_tokens);
      if (Is(key, "completion_tokens")) return Once(seen, 2) && Int(out.completion_tokens);
      return SkipValue();
    });
  }

  bool Choice(StreamChunk& out) {
    unsigned seen = 0;
    return Object([&](std::string_view key) {
      if (Is(key, "finish_reason")) return Once(seen, 1) && Text(out.finish_reason);
      if (Is(key, "delta")) {
        if (!Once(seen, 2)) return false;
        if (Peek() != '{') return SkipValue();
        return Delta(out);
      }
      return SkipValue();
    });
  }

  bool Delta(StreamChunk& out) {
    unsigned seen = 0;
    return Object([&](std::string_view key) {
      if (Is(key, "content")) return Once(seen, 1) && Text(out.content);
      if (Is(key, "reasoning_content")) return Once(seen, 2) && Text(out.reasoning);
      if (Is(key, "tool_calls")) {
        if (!Once(seen, 4)) return false;
        if (Peek() != '[') return SkipValue();
        return Array([&](size_t) {
          if (Peek() != '{') return SkipValue();
          return Fragment(out.tool_calls.emplace_back());
        });
      }
      return SkipValue();
    });
  }

  bool Fragment(ToolCallFragment& out) {
    unsigned seen = 0;
    return Object([&](std::string_view key) {
      if (Is(key, "index")) {
        if (!Once(seen, 1)) return false;
        return Index(out);
      }
      if (Is(key, "id")) return Once(seen, 2) && Text(out.id);
      if (Is(key, "type")) return Once(seen, 4) && Text(out.type);
      if (Is(key, "function")) {
        if (!Once(seen, 8)) return false;
        if (Peek() != '{') return SkipValue();
        unsigned fn_seen = 0;
        return Object([&](std::string_view fn_key) {
          if (Is(fn_key, "name")) return Once(fn_seen, 1) && Text(out.name);
          if (Is(fn_key, "arguments")) return Once(fn_seen, 2) && Text(out.arguments);
          return SkipValue();
        });
      }
      return SkipValue();
    });
  }

  bool Index(ToolCallFragment& out) {
    unsigned char c = Peek();
    if (c == 'n') return Literal("null");
    if (c != '-' && (c < '0' || c > '9')) {
      out.index_kind = ToolCallFragment::Index::kNotInteger;
      return SkipValue();
    }
    NumberKind kind;
    if (!Number(kind, out.index) || kind == NumberKind::kBigInt) return false;
    out.index_kind = kind == NumberKind::kInt ? ToolCallFragment::Index::kValue
                                              : ToolCallFragment::Index::kNotInteger;
    if (kind != NumberKind::kInt) out.index = 0;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  int depth_ = 0;
  std::string key_scratch_;
};

std::string StringMember(const Json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

int64_t IntMember(const Json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

void StreamChunk::Clear() {
  has_error = false;
  usage.reset();
  finish_reason.clear();
  content.clear();
  reasoning.clear();
  tool_calls.clear();
}

void StreamChunkFromJson(const Json& chunk, StreamChunk& out) {
  out.Clear();
  if (!chunk.is_object()) return;
  if (auto e = chunk.find("error"); e != chunk.end() && !e->is_null()) out.has_error = true;
  if (auto u = chunk.find("usage"); u != chunk.end() && u->is_object())
    out.usage = ChunkUsage{IntMember(*u, "prompt_tokens"), IntMember(*u, "completion_tokens")};
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return;
  const Json& choice = (*choices)[0];
  if (!choice.is_object()) return;
  out.finish_reason = StringMember(choice, "finish_reason");
  auto delta = choice.find("delta");
  if (delta == choice.end() || !delta->is_object()) return;
  out.content = StringMember(*delta, "content");
  out.reasoning = StringMember(*delta, "reasoning_content");
  auto tcs = delta->find("tool_calls");
  if (tcs == delta->end() || !tcs->is_array()) return;
  for (const Json& f : *tcs) {
    if (!f.is_object()) continue;
    ToolCallFragment& frag = out.tool_calls.emplace_back();
    if (auto idx = f.find("index"); idx != f.end() && !idx->is_null()) {
      if (idx->is_number_integer()) {
        frag.index_kind = ToolCallFragment::Index::kValue;
        frag.index = idx->get<int64_t>();
      } else {
        frag.index_kind = ToolCallFragment::Index::kNotInteger;
      }
    }
    frag.id = StringMember(f, "id");
    frag.type = StringMember(f, "type");
    if (auto fn = f.find("function"); fn != f.end() && fn->is_object()) {
      frag.name = StringMember(*fn, "name");
      frag.arguments = StringMember(*fn, "arguments");
    }
  }
}

Status DecodeStreamChunk(std::string_view text, StreamChunk& out) {
  if (internal::ReadStreamChunk(text, out)) return Ok();
  auto parsed = base::ParseJson(text);
  if (!parsed) return Fail(parsed.error());
  StreamChunkFromJson(*parsed, out);
  return Ok();
}

namespace internal {

bool ReadStreamChunk(std::string_view text, StreamChunk& out) {
  out.Clear();
  return Reader(text).Chunk(out);
}

}  // namespace internal

}  // namespace tolv::llm
