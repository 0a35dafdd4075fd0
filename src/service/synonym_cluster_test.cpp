// The clustering call against the fake AI service, and the assignment of its answer to one row
// per batch term.
#include "service/synonym_cluster.h"

#include <gtest/gtest.h>

#include "logging/log.h"
#include "service/ai_vault_test_fixture.h"

namespace tolv::service {
namespace {

// Keys the rows by term for comparison as {canonical, aspect}. This loses row order and hides
// duplicates, so the table test checks size and order separately.
std::map<std::string, std::pair<std::string, std::string>> ByTerm(
    const std::vector<models::SynonymMap>& rows) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const auto& r : rows) out[r.term_key] = {r.canonical_key, r.aspect_of};
  return out;
}

// Each case feeds decoded groups and aspects straight into the assignment, with no model call. In
// the aspect case, kafka is refused twice, for an unknown subject and for naming itself; im系统
// loses its aspect because it folds onto im; and 数据库迁移 is listed twice, so its second subject, im,
// stands.
TEST(AssignSynonymGroupsTest, TrustsOnlyTermsItWasGiven) {
  using Want = std::map<std::string, std::pair<std::string, std::string>>;
  const struct {
    const char* name;
    std::vector<SynGroup> groups;
    std::vector<SynAspect> aspects;
    std::set<std::string> existing;
    std::vector<std::string> batch;
    Want want;
  } cases[] = {
      {"group folds onto its canonical, which maps to itself",
       {{"IM", {"IM", "即时通讯", "IM系统"}}},
       {},
       {},
       {"im", "即时通讯", "im系统", "other"},
       {{"im", {"im", ""}},
        {"即时通讯", {"im", ""}},
        {"im系统", {"im", ""}},
        {"other", {"other", ""}}}},
      {"an existing concept as canonical gets no row of its own",
       {{"即时通讯", {"即时通讯", "IM", "IM平台"}}},
       {},
       {"即时通讯"},
       {"im", "im平台"},
       {{"im", {"即时通讯", ""}}, {"im平台", {"即时通讯", ""}}}},
      {"an invented canonical gives way to the shortest batch member",
       {{"Kubernetes容器编排", {"kubernetes", "K8S", "k9s-x"}}},
       {},
       {},
       {"kubernetes", "k8s"},
       {{"kubernetes", {"k8s", ""}}, {"k8s", {"k8s", ""}}}},
      {"an invented canonical takes an existing member concept",
       {{"invented", {"数据库", "DB"}}},
       {},
       {"数据库"},
       {"db"},
       {{"db", {"数据库", ""}}}},
      {"members match in any case and with blanks; unknown members are ignored",
       {{" redis ", {"  REDIS ", "Redis缓存", "unknown"}}},
       {},
       {},
       {"redis", "redis缓存"},
       {{"redis", {"redis", ""}}, {"redis缓存", {"redis", ""}}}},
      {"aspects need a batch term, a known subject and no fold elsewhere",
       {{"im", {"im", "im系统"}}},
       {{"IM开发", "IM"},
        {"im系统", "数据库"},
        {"kafka", "nowhere"},
        {"kafka", "kafka"},
        {"数据库迁移", "数据库"},
        {"数据库迁移", "im"}},
       {"数据库"},
       {"im", "im系统", "im开发", "kafka", "数据库迁移"},
       {{"im", {"im", ""}},
        {"im系统", {"im", ""}},
        {"im开发", {"im开发", "im"}},
        {"kafka", {"kafka", ""}},
        {"数据库迁移", {"数据库迁移", "im"}}}},
      {"a later group overrides an earlier one",
       {{"a1", {"a1", "b1"}}, {"c1", {"c1", "b1"}}},
       {},
       {},
       {"a1", "b1", "c1"},
       {{"a1", {"a1", ""}}, {"b1", {"c1", ""}}, {"c1", {"c1", ""}}}},
  };
  for (const auto& c : cases) {
    // Known terms are the batch plus the existing concepts, the smallest set a real call could
    // pass, since there the whole vocabulary is added. "nowhere" is in neither and so stays
    // unknown.
    std::set<std::string> known(c.batch.begin(), c.batch.end());
    known.insert(c.existing.begin(), c.existing.end());
    // A fixed time makes it possible to check that the given stamp is copied into each row.
    const models::Time t = models::Time::FromUnix(1'700'000'000, 0, 0);
    auto rows = AssignSynonymGroups(c.groups, c.aspects, c.existing, c.batch, known, "m@v3", t);
    // Fatal on mismatch, because the loop below indexes the batch by row number.
    ASSERT_EQ(rows.size(), c.batch.size()) << c.name;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].term_key, c.batch[i]) << c.name;  // batch order
      EXPECT_EQ(rows[i].model, "m@v3") << c.name;
      EXPECT_EQ(rows[i].created_at, t) << c.name;
    }
    EXPECT_EQ(ByTerm(rows), c.want) << c.name;
  }
}

class ClusterCallTest : public AIVaultTest {};

TEST_F(ClusterCallTest, SendsBothPromptsAndAcceptsAnAnswerInsideProse) {
  // The object sits inside a sentence and a code fence, so the test passes only if it is cut out
  // before decoding.
  Answer(
      "Sure:\n```json\n{\"groups\":[{\"canonical\":\"即时通讯\",\"members\":[\"IM系统\","
      "\"即时通讯\"]}],\"aspects\":[{\"term\":\"IM开发\",\"of\":\"即时通讯\"}]}\n```");
  const GraphVocab vocab = {{"im系统", "IM系统"}, {"即时通讯", "即时通讯"}, {"im开发", "IM开发"}};
  logging::Capture log;
  // 数据库 isn't in the vocabulary, so the prompt must show the key itself.
  auto rows = ClusterSynonymCall(Context::Background(), vocab, {"数据库"},
                                 {"im系统", "即时通讯", "im开发"}, "chat-model@v3", "call-model");
  ASSERT_TRUE(rows);
  auto by = ByTerm(*rows);
  // The answer says "IM系统" while the batch holds "im系统"; the fold shows that the two were matched
  // by key.
  EXPECT_EQ(by["im系统"].first, "即时通讯");
  EXPECT_EQ(by["im开发"].second, "即时通讯");
  auto reqs = fake_.Requests();
  // One batch is one request, with no second attempt after a good answer.
  ASSERT_EQ(reqs.size(), 1u);
  // The request carries the call model; the tag "chat-model@v3" is only for the rows.
  EXPECT_EQ(reqs[0].JsonBody()["model"], "call-model");
  auto [system, user] = Prompts(0);
  EXPECT_EQ(system, internal::SynonymSystemPrompt(false));  // a Chinese batch: no English rule
  // Written out in full so that a change to wording, separators or blank lines fails here.
  EXPECT_EQ(user,
            "已有概念代表词（新词若与其中某个指向同一概念，就把该代表词作为 canonical）：\n"
            "数据库、\n\n待归类的词：\nIM系统\n即时通讯\nIM开发\n");
  // Only im系统 counts as folded: 即时通讯 is its own representative, and im开发 has a subject but keeps
  // its own canonical.
  EXPECT_TRUE(log.Contains("[synonym] batch=3 terms → 1 group(s), 1 folded, 1 aspect(s)"));
}

// docker is missing from the vocabulary and is sent as its key, next to the written form "K8s".
TEST_F(ClusterCallTest, AnEnglishBatchCarriesTheEnglishRule) {
  Answer(R"({"groups":[]})");
  auto rows =
      ClusterSynonymCall(Context::Background(), {{"k8s", "K8s"}}, {}, {"k8s", "docker"}, "t", "");
  ASSERT_TRUE(rows);
  // An empty group list is a valid answer: both terms still get a row.
  EXPECT_EQ(rows->size(), 2u);
  auto [system, user] = Prompts(0);
  // Checking the end of the prompt is enough, since the English rule is appended last.
  EXPECT_TRUE(system.ends_with("The identity, aspect and JSON rules above remain unchanged."));
  EXPECT_EQ(user, "待归类的词：\nK8s\ndocker\n");
}

TEST_F(ClusterCallTest, FailuresGiveNoRowsAndKeepNoteTextOutOfWarnings) {
  logging::Capture log;
  // Nothing to send, or a context already ended: no request at all.
  EXPECT_FALSE(ClusterSynonymCall(Context::Background(), {}, {}, {}, "t", ""));
  Context done = Context::WithCancel(Context::Background());
  done.Cancel();
  EXPECT_FALSE(ClusterSynonymCall(done, {}, {}, {"a1"}, "t", ""));
  // Has to run before the calls below, which do reach the fake service.
  EXPECT_TRUE(fake_.Requests().empty());

  // Three failures follow, each on its own path: no object in the text, an object whose list has
  // the wrong type, and an HTTP error from the service. The first two end in the parse warning,
  // the third in the call warning.
  Answer("私密笔记里的词 without any object");
  EXPECT_FALSE(ClusterSynonymCall(Context::Background(), {}, {}, {"私密词"}, "t", ""));
  Answer(R"({"groups":"not a list"})");
  EXPECT_FALSE(ClusterSynonymCall(Context::Background(), {}, {}, {"私密词"}, "t", ""));
  fake_.Script("/chat/completions",
               testing::FakeReply::Json(400, base::Json{{"error", {{"message", "bad"}}}}));
  EXPECT_FALSE(ClusterSynonymCall(Context::Background(), {}, {}, {"私密词"}, "t", ""));
  EXPECT_TRUE(log.Contains("[synonym] parse failed (batch=1, raw_len="));
  EXPECT_TRUE(log.Contains("[synonym] cluster call failed (batch=1 terms)"));
  // 私密 begins both the batch term and the first scripted reply, so one search catches a leak of
  // either. Lines below info level are skipped because the debug lines quote prompt and reply on
  // purpose.
  for (const auto& l : log.Lines()) {
    if (l.level < logging::Level::kInfo) continue;
    EXPECT_EQ(l.message.find("私密"), std::string::npos) << l.message;
  }
}

}  // namespace
}  // namespace tolv::service
