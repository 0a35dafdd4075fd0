/*
 * Holds the chunk decoder to a reference: each text goes through DecodeStreamChunk and also
 * through base::ParseJson with StreamChunkFromJson, and the two results must agree. Agreement
 * alone would miss a mistake common to both paths, so a second test compares decoded records with
 * ones written out by hand. A third decodes twice into one record to show that nothing carries
 * over. The one-pass reader is also called directly, because its fallback would otherwise hide
 * that it had stopped reading a text.
 */
#include "llm/stream_chunk.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tolv::llm {

// Lets GoogleTest print a readable record when a comparison fails. It is found by
// argument-dependent lookup, so it must stay in the namespace of StreamChunk; inside the unnamed
// namespace below it would not be found.
void PrintTo(const StreamChunk& c, std::ostream* os) {
  *os << "{error=" << c.has_error << " usage=";
  // An absent usage prints as "none", which keeps it apart from a usage of 0/0; the two are
  // unequal.
  if (c.usage)
    *os << c.usage->prompt_tokens << "/" << c.usage->completion_tokens;
  else
    *os << "none";
  *os << " finish=" << ::testing::PrintToString(c.finish_reason)
      << " content=" << ::testing::PrintToString(c.content)
      << " reasoning=" << ::testing::PrintToString(c.reasoning) << " calls=[";
  // The number before the colon is the index kind: 0 absent, 1 a value, 2 not an integer. It tells
  // a real index 0 from a missing one.
  for (const ToolCallFragment& f : c.tool_calls)
    *os << "{" << static_cast<int>(f.index_kind) << ":" << f.index << " " << f.id << " " << f.type
        << " " << f.name << " " << ::testing::PrintToString(f.arguments) << "}";
  *os << "]}";
}

namespace {

// `one_pass` is the expected return of ReadStreamChunk. False does not mean invalid: it covers
// both malformed texts and valid ones left to the general parser.
struct Case {
  std::string text;
  bool one_pass;  // read without the general parser
};

// Every text decodes to what the general parser and StreamChunkFromJson make of it, and a
// text the general parser refuses fails with the parser's own error.
TEST(StreamChunkTest, DecodesAsTheGeneralParserDoes) {
  // Several entries sit on limits of the reader. In the "deep" text the object is level 1, so the
  // 64th bracket would be level 65, past kMaxDepth. A 23-digit integer passes where it is skipped,
  // but an integer past int64_t is refused where a value is read. For 1e999 one integer digit plus
  // the exponent exceeds 300 and the reader gives up, while 0.5e-400 only underflows and is taken.
  // An index of 2e0 counts as a float although its value is whole.
  const std::vector<Case> cases = {
      // What streams carry.
      {R"({"object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"字"}}]})",
       true},
      {R"({"choices":[{"index":0,"delta":{"reasoning_content":"think","content":""}}]})", true},
      {R"({"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1",)"
       R"("type":"function","function":{"name":"read","arguments":"{\"p\":\"a.md\"}"}}]}}]})",
       true},
      {R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})", true},
      {R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":2000,)"
       R"("total_tokens":2010,"prompt_tokens_details":{"cached_tokens":0}}})",
       true},
      {R"({"error":{"message":"rate limited","code":429}})", true},
      {R"({"error":null,"choices":[{"delta":{"content":"ok"}}]})", true},
      {R"({"error":"","choices":[]})", true},
      {"{}", true},
      // Fragments: without index, non-object elements, index of every type.
      {R"({"choices":[{"delta":{"tool_calls":[1,{"function":{"arguments":"x"}},null,)"
       R"({"index":null,"id":""},"s"]}}]})",
       true},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":1.5},{"index":"2"},{"index":-3},)"
       R"({"index":true},{"index":[0]},{"index":9223372036854775807},{"index":2e0}]}}]})",
       true},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":"read","id":7,"type":null}]}}]})",
       true},
      // Members of unexpected types read as absent.
      {R"({"choices":[{"delta":{"content":null,"reasoning_content":5,"tool_calls":{}}}]})", true},
      {R"({"usage":null,"choices":{"0":{"delta":{"content":"x"}}}})", true},
      {R"({"usage":[1,2],"choices":"none"})", true},
      {R"({"usage":{"prompt_tokens":1.5,"completion_tokens":"3"}})", true},
      {R"({"usage":{"prompt_tokens":9223372036854775807,"completion_tokens":-9223372036854775808}})",
       true},
      {R"({"usage":{"prompt_tokens":-0,"completion_tokens":0}})", true},
      {R"({"choices":[5,{"delta":{"content":"second"}}]})", true},
      {R"({"choices":[{"delta":"x","finish_reason":"stop"}]})", true},
      {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", true},
      // Escapes, unicode escapes and surrogate pairs, raw UTF-8 of every length.
      {R"({"choices":[{"delta":{"content":"q\"b\\s\/b\bf\fn\nr\rt\t"}}]})", true},
      {R"({"choices":[{"delta":{"content":"\u00e9\u4E2D\ud83d\ude00\u0000end"}}]})", true},
      {R"({"choices":[{"delta":{"content":"é字😀\u007f"}}]})", true},
      {R"({"choices":[{"delta":{"con\u0074ent":"escaped name","\u5b57":1}}]})", true},
      // Texts longer than one block of the scan, stopped at each kind of byte.
      {R"({"choices":[{"delta":{"content":"0123456789abcdefghij字0123456789abcdef\n"}}]})", true},
      {R"({"object":"0123456789abcdefghij\"0123456789abcdef","choices_and_more_00":[]})", true},
      {"{\"c\":\"0123456789abcdefghij\x01\"}", false},
      {"{\"c\":\"0123456789abcdefghij\xC3\"}", false},
      {"{\"0123456789abcdefghij\x7F\xC3\xA9\":0}", true},
      {"{\"0123456789abcdefghij\x1F\":0}", false},
      // Nested values and numbers that are skipped.
      {R"({"choices":[{"delta":{"content":"x","extra":{"a":[1,2,{"b":[[],{}]}],"c":null}},)"
       R"("logprobs":{"content":[{"token":"x","logprob":-0.25,"bytes":[120]}]}}],)"
       R"("system_fingerprint":"fp","created":1712345678,"flags":[true,false]})",
       true},
      {R"({"n":[0,-0,1e10,1E-5,-1.25e+3,0.5e-400,12345678901234567890123],"choices":[]})", true},
      {" \t{ \"choices\" : [ { \"delta\" : { \"content\" : \"a\" } } ] }\r\n ", true},
      // Valid, but for the general parser: repeated names, other top levels, numbers past
      // int64_t where a value is read, deep nesting.
      {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false},
      {R"({"usage":{"prompt_tokens":1},"usage":{"completion_tokens":2}})", false},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"index":1}]}}]})", false},
      {R"([{"choices":[]}])", false},
      {R"("text")", false},
      {"5", false},
      {"\xEF\xBB\xBF{}", false},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":18446744073709551615}]}}]})", false},
      {R"({"usage":{"prompt_tokens":9223372036854775808}})", false},
      {R"({"usage":{"prompt_tokens":-9223372036854775809}})", false},
      {"{\"deep\":" + std::string(80, '[') + std::string(80, ']') + ",\"choices\":[]}", false},
      // Malformed.
      {"", false},
      {R"({"choices":[{"delta":{"content":"a"}}])", false},
      {R"({"choices":[{"delta":{"content":"a}}]})", false},
      {R"({"a":1,})", false},
      {R"({"a":1} x)", false},
      {R"({'a':1})", false},
      {R"({"a" 1})", false},
      {R"({"c":"\ud83d"})", false},
      {R"({"c":"\ude00"})", false},
      {R"({"c":"\ud83d\u0041"})", false},
      {R"({"c":"\u12G4"})", false},
      {R"({"c":"\x"})", false},
      {"{\"c\":\"a\tb\"}", false},
      {"{\"c\":\"\xFF\"}", false},
      {"{\"c\":\"\xC0\xAF\"}", false},
      {"{\"c\":\"\xED\xA0\x80\"}", false},
      {"{\"c\":\"\xF4\x90\x80\x80\"}", false},
      {"{\"c\":\"\xE5\xAD\"}", false},
      {R"({"n":01})", false},
      {R"({"n":1.})", false},
      {R"({"n":-})", false},
      {R"({"n":.5})", false},
      {R"({"n":1e})", false},
      {R"({"n":+1})", false},
      {R"({"n":1e999})", false},
      {R"({"usage":{"prompt_tokens":1e400}})", false},
      {R"({"n":nul})", false},
      {R"({"n":True})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StreamChunk decoded;
    // When the reader gives up midway it may have filled part of the record: with "content"
    // repeated, "a" is already stored. StreamChunkFromJson clears the record before filling it, so
    // the result still matches.
    Status st = DecodeStreamChunk(c.text, decoded);
    auto parsed = base::ParseJson(c.text);
    // The general parser decides here whether a text is valid, so the table need not say so.
    if (parsed) {
      ASSERT_TRUE(st) << st.error().message();
      StreamChunk expected;
      StreamChunkFromJson(*parsed, expected);
      EXPECT_EQ(decoded, expected);
    } else {
      ASSERT_FALSE(st);
      // The messages can be equal because the fallback parses the same text and passes the
      // parser's error on.
      EXPECT_EQ(st.error().message(), parsed.error().message());
    }
    StreamChunk scratch;
    // Without this check a reader that refused everything would still pass, since
    // DecodeStreamChunk would quietly take the general path. It uses a separate record to leave
    // `decoded` alone.
    EXPECT_EQ(internal::ReadStreamChunk(c.text, scratch), c.one_pass);
  }
}

// The record itself: what each member becomes.
TEST(StreamChunkTest, ReadsTheMembersOfAChunk) {
  using Kind = ToolCallFragment::Index;
  // `fill` starts from a default record, so members it does not set are checked too: they must
  // have stayed empty.
  struct Expect {
    std::string text;
    std::function<void(StreamChunk&)> fill;  // the members the text sets
  };
  const std::vector<Expect> cases = {
      {R"({"choices":[{"delta":{"content":"\ud83d\ude00\u00e9\n"},"finish_reason":"length"}]})",
       [](StreamChunk& c) {
         c.finish_reason = "length";
         // The surrogate pair joins into one code point: 0xD83D gives 0x3D << 10 = 0xF400, 0xDE00
         // gives 0x200, and with 0x10000 added the sum is 0x1F600.
         c.content = "😀é\n";
       }},
      {R"({"choices":[{"delta":{"con\u0074ent":"x","reasoning_content":"r"}}],)"
       R"("usage":{"prompt_tokens":3,"completion_tokens":4.0}})",
       [](StreamChunk& c) {
         // 4.0 is written as a float, so it reads as 0; the usage itself is still present.
         c.usage = ChunkUsage{3, 0};
         // The name is spelled with an escape, so it must be decoded before it can match
         // "content".
         c.content = "x";
         c.reasoning = "r";
       }},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c","type":"function",)"
       R"("function":{"name":"n","arguments":"{}"}},7,{"index":"1"},{"function":{"name":1}}]}}]})",
       [](StreamChunk& c) {
         // Four elements give three fragments: the bare 7 is dropped and leaves no gap. The text
         // "1" is not converted to an index, and the numeric function name reads as "".
         c.tool_calls = {{Kind::kValue, 2, "c", "function", "n", "{}"},
                         {Kind::kNotInteger, 0, "", "", "", ""},
                         {Kind::kAbsent, 0, "", "", "", ""}};
       }},
      {R"({"error":{"message":"m"},"usage":{"prompt_tokens":1,"completion_tokens":2}})",
       [](StreamChunk& c) {
         // The error's contents are not kept, only that it is there, and the usage after it is
         // still read.
         c.has_error = true;
         c.usage = ChunkUsage{1, 2};
       }},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.text);
    StreamChunk decoded;
    ASSERT_TRUE(DecodeStreamChunk(c.text, decoded));
    StreamChunk expected;
    c.fill(expected);
    EXPECT_EQ(decoded, expected);
  }
}

// One record serves a whole stream: nothing of a chunk is left in it for the next one, on
// the one-pass path and on the general one alike.
TEST(StreamChunkTest, AReusedRecordKeepsNothingOfTheLastChunk) {
  // Sets all six members of the record, so one that Clear() missed would show up below.
  const std::string full =
      R"({"choices":[{"delta":{"content":"a","reasoning_content":"r","tool_calls":[{"index":0}]},)"
      R"("finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1},"error":1})";
  // "{}" is read by the one-pass reader. "[]" is refused at its first byte, goes through the
  // general parser, and StreamChunkFromJson returns early because it is not an object, after
  // clearing the record.
  for (const std::string& next : {std::string("{}"), std::string("[]")}) {
    SCOPED_TRACE(next);
    StreamChunk chunk;
    ASSERT_TRUE(DecodeStreamChunk(full, chunk));
    ASSERT_TRUE(DecodeStreamChunk(next, chunk));
    EXPECT_EQ(chunk, StreamChunk{});
  }
}

}  // namespace
}  // namespace tolv::llm
