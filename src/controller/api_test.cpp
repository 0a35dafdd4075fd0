/*
 * Checks the body decoder and the query parameter helpers on requests built in memory, without a
 * server. Fill prepares the request, and Decode runs DecodeBody on a small record in which path is
 * the one required field.
 */
#include "controller/api.h"

#include <gtest/gtest.h>

#include "base/json_util.h"

namespace tolv::controller {
namespace {

// Data and size are set together because DecodeBody compares the declared size with its limit
// before it reads the data.
void Fill(http::Request& req, const std::string& body, std::string query = "") {
  req.body.data = body;
  req.body.size = body.size();
  req.raw_query = std::move(query);
}

struct Record {
  std::string path;
  bool flag = false;
  int64_t n = 0;
  std::vector<std::string> tags;
};

bool Decode(const std::string& body, Record& r, size_t limit = kDefaultBodyLimit) {
  http::Request req;
  Fill(req, body);
  return DecodeBody(
      req, {{"path", &r.path, true}, {"flag", &r.flag}, {"n", &r.n}, {"tags", &r.tags}}, limit);
}

TEST(DecodeBody, AcceptsAndRefusesBodies) {
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"path":"a.md"})", true},
      {R"({"path":"a.md","extra":[1,2],"flag":null})", true},
      {R"({"path":"a.md","flag":true,"n":-3,"tags":["x","y"]})", true},
      {"", false},
      {"not json", false},
      {R"({"path":"a.md"} trailing)", false},
      {R"(["path"])", false},
      {R"("a.md")", false},
      {"null", false},  // the required key is missing
      {R"({})", false},
      {R"({"path":""})", false},
      {R"({"path":7})", false},
      {R"({"path":"a.md","flag":"yes"})", false},
      {R"({"path":"a.md","n":1.5})", false},
      {R"({"path":"a.md","n":18446744073709551615})", false},
      {R"({"path":"a.md","tags":"x"})", false},
      {R"({"path":"a.md","tags":[1]})", false},
  };
  // Each case gets a fresh Record, since a path left from an earlier case could satisfy the
  // required check.
  for (const auto& c : cases) {
    Record r;
    EXPECT_EQ(Decode(c.body, r), c.ok) << c.body;
  }
  Record r;
  // The loop checks acceptance alone; this decodes one full body again to compare the stored
  // values.
  ASSERT_TRUE(Decode(R"({"path":"a.md","flag":true,"n":-3,"tags":["x","y"]})", r));
  EXPECT_EQ(r.path, "a.md");
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.n, -3);
  EXPECT_EQ(r.tags, (std::vector<std::string>{"x", "y"}));
}

TEST(DecodeBody, ByteLimit) {
  Record r;
  std::string body = R"({"path":"a.md"})";
  // The body is 15 bytes long, so a limit of 15 accepts it and 14 refuses it, which pins the limit
  // as inclusive.
  EXPECT_TRUE(Decode(body, r, body.size()));
  EXPECT_FALSE(Decode(body, r, body.size() - 1));
}

TEST(QueryParams, FlagsAndIntegers) {
  http::Request req;
  // Here e does not fit in 64 bits, g is present but empty, and f is negative, so it needs a
  // minimum below zero to be accepted.
  Fill(req, "", "a=1&b=true&c=12&d=x&e=99999999999999999999&f=-2&g=");
  EXPECT_TRUE(FlagParam(req, "a"));
  EXPECT_FALSE(FlagParam(req, "b"));
  EXPECT_FALSE(FlagParam(req, "missing"));
  EXPECT_EQ(IntParam(req, "c", 5, 1, 100), 12);
  EXPECT_EQ(IntParam(req, "c", 5, 1, 10), 5);  // out of range takes the default
  EXPECT_EQ(IntParam(req, "d", 5, 1, 100), 5);
  EXPECT_EQ(IntParam(req, "e", 5, 1, 100), 5);
  EXPECT_EQ(IntParam(req, "f", 5, -5, 100), -2);
  EXPECT_EQ(IntParam(req, "g", 5, 1, 100), 5);
  EXPECT_EQ(IntParam(req, "missing", 5, 1, 100), 5);
}

}  // namespace
}  // namespace tolv::controller
