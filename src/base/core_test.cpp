#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/context.h"
#include "base/embedded_fs.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/json_util.h"
#include "base/yaml_util.h"

namespace tolv::base {
const EmbeddedTree& EmbeddedTreeTesttree();
namespace {

const ErrorKind kErrTest{"test condition"};
const ErrorKind kErrOther{"other condition"};

TEST(Error, WrapKeepsIdentityAndPrintsChain) {
  Error inner(kErrTest);
  Error outer = Wrap("lock vault", Wrap("open file", inner));
  EXPECT_EQ(outer.message(), "lock vault: open file: test condition");
  EXPECT_TRUE(Is(outer, kErrTest));
  EXPECT_FALSE(Is(outer, kErrOther));
  EXPECT_FALSE(Is(Error("plain"), kErrTest));
  Error as = Error::WrapAs(kErrOther, "both", inner);
  EXPECT_TRUE(Is(as, kErrOther));
  EXPECT_TRUE(Is(as, kErrTest));
}

TEST(Error, SysErrorMapsErrno) {
  Error e = SysError("open", "/x", ENOENT);
  EXPECT_TRUE(Is(e, kErrNotExist));
  EXPECT_TRUE(Is(Wrap("ctx", e), kErrNotExist));
  EXPECT_EQ(ErrnoOf(Wrap("ctx", e)), ENOENT);
  EXPECT_TRUE(Is(SysError("flock", "", EWOULDBLOCK), kErrWouldBlock));
}

Result<int> Half(int v) {
  if (v % 2) return Failf("odd {}", v);
  return v / 2;
}
Result<int> Quarter(int v) {
  int h = TOLV_TRY(Half(v));
  return TOLV_TRY(Half(h));
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(*Quarter(8), 2);
  EXPECT_EQ(Quarter(6).error().message(), "odd 3");
}

TEST(Context, CancelPropagatesToChildrenAndDeadlines) {
  Context root = Context::Background();
  Context child = Context::WithCancel(root);
  Context grandchild = Context::WithTimeout(child, std::chrono::hours(1));
  EXPECT_FALSE(grandchild.Done());
  root.Cancel();
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(Is(grandchild.Err(), kErrCanceled));

  Context short_ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(short_ctx.WaitFor(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(Is(short_ctx.Err(), kErrDeadline));
  // A child cannot outlive its parent's deadline.
  Context later = Context::WithTimeout(short_ctx, std::chrono::hours(1));
  EXPECT_TRUE(later.Done());
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  Context c = Context::WithCancel(Context::Background());
  std::jthread t([c] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.Cancel();
  });
  EXPECT_TRUE(c.WaitFor(std::chrono::seconds(10)));
}

TEST(Hash, KnownVectorsAndRoundTrips) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(*HexDecode("00ffA1"), std::string("\x00\xff\xa1", 3));
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("zz"));
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(*Base64Decode(Base64Encode(s)), s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_FALSE(Base64Decode("Zm9v!mFy"));
  EXPECT_FALSE(Base64Decode("Zm=vYmFy"));
  EXPECT_EQ(RandomHex(16).size(), 32u);
  EXPECT_NE(RandomHex(16), RandomHex(16));
}

TEST(Hash, EachDigestStandsAloneOnEveryThread) {
  // Long and short texts in turn on several threads: nothing of one digest reaches the next.
  const std::string million(1000000, 'a');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Sha256Hex(million),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
        EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        EXPECT_EQ(Sha256Hex(""),
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
      }
    });
  }
  for (auto& th : threads) th.join();
}

TEST(Hash, StreamCopiesCarryOnFromTheirPrefix) {
  Sha256Stream s;
  EXPECT_EQ(s.Hex(), Sha256Hex(""));
  s.Update("a");
  Sha256Stream fork(s);
  s.Update("bc");
  EXPECT_EQ(s.Hex(), Sha256Hex("abc"));
  EXPECT_EQ(s.Hex(), Sha256Hex("abc"));  // reading the digest does not end the stream
  s.Update("d");
  EXPECT_EQ(s.Hex(), Sha256Hex("abcd"));
  fork.Update("x");
  EXPECT_EQ(fork.Hex(), Sha256Hex("ax"));
  fork = s;
  fork.Update("e");
  EXPECT_EQ(fork.Hex(), Sha256Hex("abcde"));
  EXPECT_EQ(s.Hex(), Sha256Hex("abcd"));
}

TEST(Json, IndentOrderAndHtmlEscape) {
  Json j;
  j["zeta"] = 1;
  j["alpha"] = "<a&b>";
  EXPECT_EQ(DumpJson(j), "{\n  \"zeta\": 1,\n  \"alpha\": \"<a&b>\"\n}");
  EXPECT_EQ(DumpJsonFile(j).back(), '\n');
  EXPECT_EQ(DumpJson(j, {.indent = false, .escape_html = true}),
            "{\"zeta\":1,\"alpha\":\"\\u003ca\\u0026b\\u003e\"}");
  EXPECT_FALSE(ParseJson("{bad"));
  EXPECT_EQ((*ParseJson("{\"b\":1,\"a\":2}")).begin().key(), "b");
}

// Input no parse may throw on: each becomes an error value.
TEST(Json, HostileInputIsAnErrorNotAThrow) {
  std::string deep_open(100000, '[');
  std::string deep_closed = deep_open + std::string(100000, ']');
  for (const std::string& text :
       {std::string("1e999"), std::string("-1e999"), std::string("[1e999]"), std::string(400, '9'),
        "{\"n\":" + std::string(400, '9') + "}", deep_open, deep_closed,
        std::string("\"\xff\xfe\""), std::string("{\"a\xc3\":1}")}) {
    Result<Json> parsed = Json();
    EXPECT_NO_THROW(parsed = ParseJson(text)) << text.substr(0, 40);
    EXPECT_FALSE(parsed) << text.substr(0, 40);
  }
  // Nesting within the limit, and brackets inside strings, still parse.
  EXPECT_TRUE(ParseJson(std::string(500, '[') + std::string(500, ']')));
  EXPECT_TRUE(ParseJson("[\"" + std::string(2000, '[') + "\\\"\"]"));
}

// A parse error names the position, never the bytes around it: error texts reach log lines.
TEST(Json, ParseErrorQuotesNoInput) {
  for (std::string_view text : {"{\"k\": secretword}", "{\"k\": 1,\n secretword", "secretword"}) {
    auto parsed = ParseJson(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message().find("secretword"), std::string::npos)
        << parsed.error().message();
    EXPECT_NE(parsed.error().message().find("line "), std::string::npos)
        << parsed.error().message();
  }
}

TEST(Yaml, ParseAndDump) {
  auto n = ParseYaml("logging:\n  level: debug\n");
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)["logging"]["level"].as<std::string>(), "debug");
  EXPECT_EQ(DumpYaml(*n), "logging:\n  level: debug\n");
  EXPECT_FALSE(ParseYaml("a: [1, 2"));
}

TEST(EmbeddedTree, ReadsFilesAndFolders) {
  const auto& t = EmbeddedTreeTesttree();
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(*t.Read("a.txt"), "hello");
  EXPECT_EQ(*t.Read("sub/b.txt"), "world");
  EXPECT_FALSE(t.Read("sub"));
  EXPECT_TRUE(t.IsDir("sub"));
  EXPECT_FALSE(t.IsDir("su"));
  EXPECT_EQ(t.FilesUnder("sub").size(), 1u);
}

}  // namespace
}  // namespace tolv::base
