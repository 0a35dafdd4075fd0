/*
 * Checks JSON text in a single forward pass and, when given an output string, writes the indented
 * form during the same pass. A small state machine decides which token may come next, and a stack
 * of open brackets supplies both the matching closer and the indentation depth. Token scanners
 * advance the shared position and copy the token's source text, so no value is ever decoded. The
 * first fault or exceeded size limit ends the walk, and the partial output is dropped.
 */
#include "base/json_indent.h"

#include <fmt/format.h>

#include <vector>

namespace tolv::base {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Walks one JSON text token by token; with an output it also writes the indented form.
class Walker {
 public:
  Walker(std::string_view text, std::string* out, size_t max_output)
      : s_(text), out_(out), max_output_(max_output) {}

  // Each round skips white space and handles one token according to `want`. For {"a":1} the states
  // run kValue, kKey, kColon, kValue, kAfterValue; the '}' then empties the stack, and the end of
  // the text is accepted. Nesting lives in stack_ rather than in recursion, so deep input does not
  // use up the call stack.
  Status Run() {
    enum class Want { kValue, kKey, kColon, kAfterValue };
    Want want = Want::kValue;
    bool just_opened = false;  // the container opened last has no member yet
    while (true) {
      SkipSpace();
      if (i_ == s_.size()) {
        if (stack_.empty() && want == Want::kAfterValue) return Ok();
        return Fault("unexpected end of input");
      }
      char c = s_[i_];
      switch (want) {
        case Want::kKey:
        case Want::kValue:
          // Only a container with no member yet may close here, which is why "[1,]" fails: after
          // the comma just_opened is false and ']' is taken for a value. just_opened also
          // guarantees that stack_ is not empty when back() is read.
          if ((c == '}' || c == ']') && just_opened && c == Closer(stack_.back())) {
            TOLV_CHECK(Emit(std::string_view(&c, 1)));
            ++i_;
            stack_.pop_back();
            just_opened = false;
            want = Want::kAfterValue;
            break;
          }
          // The line break after an opening bracket waits until a first member is seen, so that
          // empty containers stay "{}" or "[]".
          if (just_opened) {
            TOLV_CHECK(NewLine(stack_.size()));
            just_opened = false;
          }
          if (want == Want::kKey) {
            if (c != '"') return Fault("object key expected");
            TOLV_CHECK(String());
            want = Want::kColon;
          } else if (c == '{' || c == '[') {
            // Tested before the push, so kMaxJsonDepth containers may be open at once and the next
            // one is refused.
            if (stack_.size() >= kMaxJsonDepth) return Fault("nesting too deep");
            TOLV_CHECK(Emit(std::string_view(&c, 1)));
            ++i_;
            stack_.push_back(c);
            just_opened = true;
            want = c == '{' ? Want::kKey : Want::kValue;
          } else {
            TOLV_CHECK(Scalar());
            want = Want::kAfterValue;
          }
          break;
        case Want::kColon:
          if (c != ':') return Fault("':' expected");
          ++i_;
          TOLV_CHECK(Emit(": "));
          want = Want::kValue;
          break;
        case Want::kAfterValue:
          // With no container open the value is complete, so only white space may follow: "{}{}"
          // fails at byte 2.
          if (stack_.empty()) return Fault("data after the value");
          if (c == ',') {
            ++i_;
            TOLV_CHECK(Emit(","));
            TOLV_CHECK(NewLine(stack_.size()));
            want = stack_.back() == '{' ? Want::kKey : Want::kValue;
          } else if (c == Closer(stack_.back())) {
            ++i_;
            // Popped before the line break, so the closer is indented like the line that holds its
            // opener.
            stack_.pop_back();
            TOLV_CHECK(NewLine(stack_.size()));
            TOLV_CHECK(Emit(std::string_view(&c, 1)));
          } else {
            return Fault("',' or end of container expected");
          }
          break;
      }
    }
  }

 private:
  static char Closer(char opener) { return opener == '{' ? '}' : ']'; }

  // Reports i_ as it stands, counted from 0, so scanners must leave it at the fault: "[1,]" is
  // reported at byte 3.
  std::unexpected<Error> Fault(std::string_view what) const {
    return Fail(Error(fmt::format("invalid JSON at byte {}: {}", i_, what)));
  }

  Status Emit(std::string_view piece) {
    if (!out_) return Ok();
    // Tested before appending, so the output never grows past the limit. "[1]" becomes 7 bytes,
    // and with a limit of 6 the final ']' is refused.
    if (out_->size() + piece.size() > max_output_)
      return Fail(Error(fmt::format("indented JSON exceeds {} bytes", max_output_)));
    out_->append(piece);
    return Ok();
  }

  Status NewLine(size_t depth) {
    if (!out_) return Ok();
    // A break costs one byte plus two per level, so depth 3 needs 7 bytes.
    if (out_->size() + 1 + 2 * depth > max_output_)
      return Fail(Error(fmt::format("indented JSON exceeds {} bytes", max_output_)));
    out_->push_back('\n');
    out_->append(2 * depth, ' ');
    return Ok();
  }

  void SkipSpace() {
    while (i_ < s_.size() && IsJsonSpace(s_[i_])) ++i_;
  }

  // Length of the well-formed UTF-8 sequence at `i_` (lead byte 0x80 or above), or 0.
  size_t Utf8Length() const {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s_[k]); };
    unsigned char c = at(i_);
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return 0;
    }
    // Must come before the reads below, which would otherwise run past the end of a cut sequence.
    if (i_ + len > s_.size()) return 0;
    if (at(i_ + 1) < lo || at(i_ + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
      if (at(i_ + k) < 0x80 || at(i_ + k) > 0xBF) return 0;
    return len;
  }

  // Expects i_ on the opening quote and leaves it after the closing one. Escapes are checked but
  // not decoded, and the whole token, quotes included, is emitted in one piece.
  Status String() {
    size_t start = i_++;
    while (true) {
      if (i_ >= s_.size()) return Fault("unterminated string");
      // Where char is signed, bytes from 0x80 up would be negative and be mistaken for control
      // characters below.
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') break;
      if (c < 0x20) return Fault("control character in string");
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) return Fault("unterminated string");
        char e = s_[i_ + 1];
        if (e == 'u') {
          for (size_t k = 2; k < 6; ++k)
            if (i_ + k >= s_.size() || !IsHex(s_[i_ + k])) return Fault("bad \\u escape");
          i_ += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                   e == 'r' || e == 't') {
          i_ += 2;
        } else {
          return Fault("bad escape");
        }
      } else if (c >= 0x80) {
        size_t len = Utf8Length();
        if (len == 0) return Fault("invalid UTF-8");
        i_ += len;
      } else {
        ++i_;
      }
    }
    ++i_;
    return Emit(s_.substr(start, i_ - start));
  }

  Status Scalar() {
    size_t start = i_;
    char c = s_[i_];
    if (c == '"') return String();
    for (std::string_view word : {"true", "false", "null"}) {
      // Only the prefix is compared. In "nullx" the word is accepted here and the 'x' is refused
      // by the kAfterValue state.
      if (s_.substr(i_).starts_with(word)) {
        i_ += word.size();
        return Emit(word);
      }
    }
    if (c != '-' && !IsDigit(c)) return Fault("value expected");
    if (c == '-') ++i_;
    if (i_ >= s_.size() || !IsDigit(s_[i_])) return Fault("digit expected");
    // A leading zero stands alone: in "01" the scan stops at byte 1, where Run reports data after
    // the value.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !IsDigit(s_[i_])) return Fault("digit expected after '.'");
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !IsDigit(s_[i_])) return Fault("digit expected in exponent");
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    return Emit(s_.substr(start, i_ - start));
  }

  std::string_view s_;
  // Null means check only; Emit and NewLine then do nothing and max_output_ is not read.
  std::string* out_;
  size_t max_output_;
  size_t i_ = 0;
  std::vector<char> stack_;  // the open containers, '{' or '['
};

}  // namespace

Status ValidateJson(std::string_view text) { return Walker(text, nullptr, 0).Run(); }

Result<std::string> IndentJson(std::string_view text, size_t max_output) {
  std::string out;
  TOLV_CHECK(Walker(text, &out, max_output).Run());
  return out;
}

}  // namespace tolv::base
