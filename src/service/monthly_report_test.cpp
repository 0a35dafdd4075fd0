// The monthly report against a real vault database: its sections, storage, preview, month
// list, the vault captured at the start of a build and the monthly loop on a test clock.
#include "service/monthly_report.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "base/json_util.h"
#include "llm/transport.h"
#include "localize/translate.h"
#include "models/db.h"
#include "models/derived.h"
#include "models/documents.h"
#include "models/ui_config.h"
#include "service/safe_path.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using Clock = std::chrono::system_clock;
using tolv::testing::TempDir;

// Local wall time to a time point, computed by mktime as the report does, so expected month
// boundaries agree with the report's in whatever time zone the tests run.
Clock::time_point Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

models::Time T(Clock::time_point tp) { return models::Time::FromSys(tp); }

// Each test gets its own temporary vault with a real database and a clock standing at noon on 20
// March 2024. The seam overrides replace the clock, and in some tests the wait or the graph,
// without touching the code under test.
class MonthlyReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No AI configuration and no saved locale: the AI sections fail and stay empty.
    std::string none = dir_.Join("cfg/none.yml");
    llm_.Set(&llm::ClientSettings::config_path,
             std::function<std::string()>([none] { return none; }));
    ui_paths_.Set(&models::UIConfigPathTable::global,
                  std::function<std::string()>([none] { return none; }));
    OpenVault(dir_.Join("a"));
    SetNow(Local(2024, 3, 20, 12));
  }
  void TearDown() override {
    // The hooks hold lambdas that capture this fixture or a test's locals, so they are put back
    // before the database and vault are taken down.
    hooks_.Restore();
    models::CloseDB();
    vault::ClearVault();
  }
  // A failed ASSERT leaves just this helper, so the calling test carries on and reports its own
  // failures too. Opening a second root after CloseDB is how the tests switch vaults.
  void OpenVault(const std::string& root) {
    vault::SetupVault(root);
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  }
  // The hook reads now_ through the fixture at each call, so a test can also move time by changing
  // now_ without setting the hook again.
  void SetNow(Clock::time_point now) {
    now_ = now;
    hooks_.Set(&ReportHooks::now, std::function<Clock::time_point()>([this] { return now_; }));
  }
  // Writes the row straight to the database, without a file. The category is derived from the
  // path, which is what makes documents under system/ count as system documents.
  int64_t Doc(const std::string& rel, Clock::time_point created, Clock::time_point updated,
              const std::string& tags = "", const std::string& manual = "",
              const std::string& title = "") {
    models::Document d;
    d.rel_path = rel;
    d.title = title.empty() ? rel : title;
    d.category = CategoryOf(rel);
    d.tags = tags;
    d.manual_tags = manual;
    d.created_at = T(created);
    d.updated_at = T(updated);
    auto id = models::UpsertDoc(models::CurrentDB(), d);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : 0;
  }
  // Calls the generator directly, so nothing is stored; with `full` left off, no AI section is
  // attempted either.
  ReportData Build(const std::string& month, bool full = false) {
    auto r =
        internal::GenerateMonthlyReport(Context::Background(), VaultScope::Current(), month, full);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ReportData{};
  }
  // Reads from the vault open at the time of the call, which matters in the tests that switch
  // vaults. A missing row gives an empty optional, while a read error also fails the test.
  std::optional<models::MonthlyReport> Stored(const std::string& month) {
    auto row = models::GetMonthlyReport(models::CurrentDB(), month);
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  TempDir dir_;
  Clock::time_point now_;
  base::SeamOverride<llm::ClientSettings> llm_{llm::Settings()};
  base::SeamOverride<models::UIConfigPathTable> ui_paths_{models::UIConfigPaths()};
  base::SeamOverride<ReportHooks> hooks_{ReportSeam()};
};

TEST_F(MonthlyReportTest, MonthKeysOutsideTheFormatFailWithTheFormatMessage) {
  // Covers both kinds of rejection: the wrong shape, including a leading blank and a trailing day,
  // and the right shape with month 00 or 13.
  for (const char* bad : {"2024-13", "2024-00", "2024-1", "24-01", "2024/01", "2024-01-01",
                          "abcd-ef", "", " 2024-01"}) {
    auto r = internal::ParseReportMonth(bad);
    ASSERT_FALSE(r) << bad;
    // The stored message is a translatable form, so it is rendered in English first. rfind with
    // position 0 tests for a prefix, since the detail after the colon differs from case to case.
    EXPECT_EQ(localize::TranslateMessage("en-US", r.error().message())
                  .rfind("The month format should read YYYY-MM:", 0),
              0u)
        << bad << ": " << r.error().message();
  }
  auto feb = internal::ParseReportMonth("2024-02");
  ASSERT_TRUE(feb);
  EXPECT_EQ(feb->start, T(Local(2024, 2, 1)));
  EXPECT_EQ(feb->end, T(Local(2024, 3, 1)));
  // The end of December must roll over into January of the next year.
  auto dec = internal::ParseReportMonth("2023-12");
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->end, T(Local(2024, 1, 1)));
}

TEST_F(MonthlyReportTest, CountsNewUpdatedAndTotalDocumentsOutsideTheSystemFolder) {
  // Thirty new documents: twelve listed, newest first.
  for (int i = 1; i <= 30; ++i)
    Doc(fmt::format("personal/post/n{:02d}.md", i), Local(2024, 3, 1, 0, i),
        Local(2024, 3, 1, 0, i));
  Doc("personal/post/older.md", Local(2024, 1, 5), Local(2024, 3, 10));         // updated
  // Created in the last minute of February and updated at midnight on 1 March: the start of the
  // span belongs to the month, so this counts as updated.
  Doc("personal/post/edge.md", Local(2024, 2, 29, 23, 59), Local(2024, 3, 1));  // updated
  // Updated at midnight on 1 April, which is the excluded end of the span.
  Doc("personal/post/later.md", Local(2024, 1, 5), Local(2024, 4, 1));          // after the month
  Doc("system/ai-memory.md", Local(2024, 3, 2), Local(2024, 3, 3));

  ReportData r = Build("2024-03");
  EXPECT_EQ(r.month, "2024-03");
  EXPECT_EQ(r.month_label, "2024 年 3 月");
  EXPECT_EQ(r.stats.new_docs, 12);
  ASSERT_EQ(r.new_docs.size(), 12u);
  // Twelve entries counted down from n30 end at n19.
  EXPECT_EQ(r.new_docs[0].rel_path, "personal/post/n30.md");
  EXPECT_EQ(r.new_docs[11].rel_path, "personal/post/n19.md");
  // The thirty new documents were also last updated in March, but they were created inside the
  // month and so are not counted as updated.
  EXPECT_EQ(r.stats.updated_docs, 2);
  // 30 new documents and the three older ones; the system document is left out.
  EXPECT_EQ(r.stats.total_docs, 33);
  EXPECT_EQ(r.generated_at, T(now_));
}

TEST_F(MonthlyReportTest, NeglectedDocumentsAreMeasuredToTheEndOfTheMonth) {
  const auto end = Local(2024, 4, 1);
  // Exactly on the limit, which the strict comparison excludes; the next document, one day older,
  // is the first length that qualifies.
  Doc("personal/post/d90.md", Local(2023, 1, 1), end - std::chrono::hours(24 * 90));
  Doc("personal/post/d91.md", Local(2023, 1, 1), end - std::chrono::hours(24 * 91));
  Doc("personal/post/d200.md", Local(2023, 1, 1), end - std::chrono::hours(24 * 200 + 5));
  // Idle longer than everything else here, so it would lead the list if system documents were not
  // filtered out.
  Doc("system/old.md", Local(2022, 1, 1), Local(2022, 1, 1));
  // Nine documents idle for about 670 days, one more than the list holds, so they fill it
  // completely.
  for (int i = 0; i < 9; ++i)
    Doc(fmt::format("personal/post/x{}.md", i), Local(2022, 1, 1), Local(2022, 6, 1));

  ReportData r = Build("2024-03");
  ASSERT_EQ(r.neglected.size(), 8u);
  EXPECT_GT(r.neglected[0].idle_days, 600);
  for (const auto& n : r.neglected) EXPECT_NE(n.rel_path, "system/old.md");
  // The shorter spans fall off the first eight; alone they are listed with their idle days.
  ReportData alone = [&] {
    // An empty second vault takes away the nine long-idle documents, so the boundary cases can be
    // seen.
    models::CloseDB();
    OpenVault(dir_.Join("b"));
    Doc("personal/post/d90.md", Local(2023, 1, 1), end - std::chrono::hours(24 * 90));
    Doc("personal/post/d91.md", Local(2023, 1, 1), end - std::chrono::hours(24 * 91));
    Doc("personal/post/d200.md", Local(2023, 1, 1), end - std::chrono::hours(24 * 200 + 5));
    return Build("2024-03");
  }();
  ASSERT_EQ(alone.neglected.size(), 2u);
  EXPECT_EQ(alone.neglected[0].rel_path, "personal/post/d200.md");
  // The extra 5 hours are dropped by the division into whole days.
  EXPECT_EQ(alone.neglected[0].idle_days, 200);
  EXPECT_EQ(alone.neglected[1].rel_path, "personal/post/d91.md");
  EXPECT_EQ(alone.neglected[1].idle_days, 91);
}

TEST_F(MonthlyReportTest, TopicsCountOncePerDocumentAndNewMeansNeverTaggedBefore) {
  const auto in = Local(2024, 3, 5), before = Local(2024, 2, 5);
  // Tagged in February, so "docker" is known before March however it is spelled.
  Doc("personal/post/old.md", before, before, "Docker");
  Doc("system/s.md", before, before, "rust");  // system tags are not prior tags
  // "Rust" and the manual "rust" are one topic of one document and count once. The expected result
  // shows the manual spelling, so that is the form met first.
  Doc("personal/post/a.md", in, in, "docker,Rust,Go", "rust");
  Doc("personal/post/b.md", in + std::chrono::hours(1), in, "Beta,Alpha,md,x");
  // Created last and therefore read first: its lower-case "alpha" and "beta" are displayed instead
  // of the capitals in b.md.
  Doc("personal/post/c.md", in + std::chrono::hours(2), in, "alpha,beta,docker");
  Doc("system/t.md", in, in, "systemtopic");

  ReportData r = Build("2024-03");
  std::vector<std::pair<std::string, int64_t>> rising;
  for (const auto& t : r.rising_topics) rising.emplace_back(t.topic, t.count);
  // "md" and "x" are no topics; ties in byte order of the first written form met (newest
  // document first); Docker was tagged before, so it rises without being new.
  EXPECT_EQ(rising, (std::vector<std::pair<std::string, int64_t>>{
                        {"alpha", 2}, {"beta", 2}, {"docker", 2}, {"Go", 1}, {"rust", 1}}));
  // The ranking of the rising topics without docker. "rust" is new although a system document
  // carried it in February.
  EXPECT_EQ(r.new_topics, (std::vector<std::string>{"alpha", "beta", "Go", "rust"}));
  EXPECT_EQ(r.stats.new_topics, 4);
}

TEST_F(MonthlyReportTest, NewTopicCountIsNotCutAtTheListLimit) {
  const auto in = Local(2024, 3, 5);
  std::string tags;
  // Fifteen distinct tags, topic00 to topic09 and ztopic10 to ztopic14, each counted once. That
  // exceeds both the limit of 12 new topics and the limit of 8 rising ones.
  for (int i = 0; i < 15; ++i) tags += fmt::format("{}topic{:02d},", i < 10 ? "" : "z", i);
  Doc("personal/post/a.md", in, in, tags);
  ReportData r = Build("2024-03");
  EXPECT_EQ(r.stats.new_topics, 15);
  EXPECT_EQ(r.new_topics.size(), 12u);
  EXPECT_EQ(r.rising_topics.size(), 8u);
}

TEST(MonthlyReportGraph, NewLinksTouchAFocusTopicOnceAndBlindSpotsAreUnlinkedNodes) {
  GraphData g;
  auto node = [&](const std::string& key, const std::string& label, int64_t val) {
    g.nodes.push_back({.id = GraphNodeId(key), .label = label, .val = val});
  };
  // The focus topics will be rust and docker, so "go" can appear in a link just through one of
  // them.
  node("go", "Go", 3);
  node("rust", "Rust", 2);
  node("docker", "Docker", 5);
  node("go2", "Go", 1);  // same label as "go"
  node("blank", "", 1);
  // Nine nodes without links, one over the limit, with document counts cycling through 0, 1 and 2
  // to exercise both sort criteria.
  for (int i = 0; i < 9; ++i) node(fmt::format("lone{}", i), fmt::format("Lone{}", i), i % 3);
  auto link = [&](const std::string& a, const std::string& b, const std::string& kind) {
    g.links.push_back({.source = GraphNodeId(a), .target = GraphNodeId(b), .kind = kind});
  };
  link("go", "go2", "co");    // same label
  link("go", "blank", "co");  // empty label
  link("rust", "docker", "cotag");
  // The reversed direction and the different kind do not make it a new pair; the cotag link came
  // first and stays.
  link("docker", "rust", "semantic");  // the same pair again
  link("go", "docker", "ref");         // "go" is no focus topic, but docker is
  link("go", "rust", "usertag");

  ReportData r;
  r.rising_topics = {{.topic = "Docker", .count = 2}};
  // "rust" arrives as a new topic key and "Docker" as a rising topic, so both sources of the focus
  // set are used, the second one needing case folding.
  internal::AddGraphSections(g, {"rust"}, r);
  // The total counts nodes, including the one with an empty label and the two that share a label.
  EXPECT_EQ(r.stats.total_topics, static_cast<int64_t>(g.nodes.size()));
  std::vector<std::string> links;
  for (const auto& l : r.new_links) links.push_back(l.a + "-" + l.b + ":" + l.kind);
  EXPECT_EQ(links,
            (std::vector<std::string>{"Rust-Docker:cotag", "Go-Docker:ref", "Go-Rust:usertag"}));
  std::vector<std::string> spots;
  for (const auto& s : r.blind_spots) spots.push_back(fmt::format("{}={}", s.topic, s.docs));
  // Sorted by documents, then label; Lone6, with 0 documents, is the ninth and is cut. "blank" and
  // "go2" are absent because they have links, even though those links were not reported.
  EXPECT_EQ(spots, (std::vector<std::string>{"Lone2=2", "Lone5=2", "Lone8=2", "Lone1=1", "Lone4=1",
                                             "Lone7=1", "Lone0=0", "Lone3=0"}));
}

TEST_F(MonthlyReportTest, AFailedGraphLeavesTheGraphSectionsEmpty) {
  Doc("personal/post/a.md", Local(2024, 3, 5), Local(2024, 3, 5), "Go");
  // The error comes from the hook, so the rest of the build runs as usual and its document
  // sections can be checked beside the empty graph sections.
  hooks_.Set(&ReportHooks::year_graph,
             std::function<Result<std::shared_ptr<const GraphData>>(const VaultScope&)>(
                 [](const VaultScope&) -> Result<std::shared_ptr<const GraphData>> {
                   return Fail(Error("no graph"));
                 }));
  ReportData r = Build("2024-03");
  EXPECT_EQ(r.stats.total_topics, 0);
  EXPECT_TRUE(r.new_links.empty());
  EXPECT_TRUE(r.blind_spots.empty());
  EXPECT_EQ(r.stats.new_docs, 1);
}

TEST_F(MonthlyReportTest, JsonFormKeepsKeyOrderNullsAndRoundTrips) {
  ReportData empty;
  empty.month = "2024-03";
  empty.month_label = "2024 年 3 月";
  base::Json j = ToJson(empty);
  std::vector<std::string> keys;
  // Iteration follows the order in which the keys are held, so this pins the layout of the stored
  // payload and not just the set of keys.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"month", "month_label", "generated_at", "stats", "new_docs",
                                      "rising_topics", "new_topics", "new_links", "neglected",
                                      "blind_spots", "contradictions", "narrative"}));
  // The two empty lists differ on purpose in this check: no new documents is written as null, no
  // rising topics as an empty array.
  EXPECT_TRUE(j["new_docs"].is_null());
  EXPECT_EQ(j["rising_topics"], base::Json::array());
  EXPECT_EQ(base::DumpJsonCompact(j["stats"]),
            R"({"new_docs":0,"updated_docs":0,"new_topics":0,"total_docs":0,"total_topics":0})");

  ReportData full = empty;
  // The extra 250 milliseconds show that a fraction of a second survives being written and parsed
  // again.
  full.generated_at = T(Local(2024, 3, 20, 1, 2, 3)).Add(std::chrono::milliseconds(250));
  full.new_docs = {{.title = "A", .rel_path = "personal/post/a.md"}};
  full.neglected = {{.title = "B", .rel_path = "personal/post/b.md", .idle_days = 91}};
  full.contradictions = {{.doc_a = {.title = "A", .rel_path = "a"},
                          .doc_b = {.title = "B", .rel_path = "b"},
                          .detail = "x"}};
  full.new_links = {{.a = "Go", .b = "Rust", .kind = "co"}};
  full.blind_spots = {{.topic = "Lone", .docs = 2}};
  full.new_topics = {"Go"};
  full.rising_topics = {{.topic = "Go", .count = 3}};
  full.stats.total_docs = 7;
  full.narrative = "好";
  std::string text = base::DumpJsonCompact(ToJson(full));
  // idle_days is left out for an entry where it is 0, while the neglected entry below carries its
  // 91.
  EXPECT_NE(text.find(R"("new_docs":[{"title":"A","rel_path":"personal/post/a.md"}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("idle_days":91)"), std::string::npos);
  auto back = ParseReportData(text);
  ASSERT_TRUE(back) << back.error().message();
  // Comparing the two JSON texts covers each serialized field at once, key order included.
  EXPECT_EQ(base::DumpJsonCompact(ToJson(*back)), text);

  // Valid JSON of the wrong shape must fail as well as broken JSON: EnsureMonthlyReport and the
  // preview rely on that failure to build afresh instead of serving a half-filled report.
  for (const char* damaged : {"[]", "{}", R"({"month":5})", R"({"month":"2024-03","stats":1})",
                              R"({"month":"2024-03","new_docs":[3]})", "not json"})
    EXPECT_FALSE(ParseReportData(damaged)) << damaged;
}

TEST_F(MonthlyReportTest, ASecondViewReturnsTheStoredReportAndForceReplacesIt) {
  Doc("personal/post/a.md", Local(2024, 3, 5), Local(2024, 3, 5));
  auto first = EnsureMonthlyReport(Context::Background(), "  ", false);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->month, "2024-03");  // blank means the current month
  ASSERT_TRUE(Stored("2024-03"));

  // Added after the report was stored. The second call must still show one document, which tells
  // the stored report from a rebuilt one.
  Doc("personal/post/b.md", Local(2024, 3, 6), Local(2024, 3, 6));
  SetNow(now_ + std::chrono::hours(1));
  auto second = EnsureMonthlyReport(Context::Background(), "2024-03", false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->stats.new_docs, 1);
  // The clock has moved by an hour, so an equal time proves that no new build took place.
  EXPECT_EQ(second->generated_at, first->generated_at);

  auto forced = EnsureMonthlyReport(Context::Background(), "2024-03", true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->stats.new_docs, 2);
  auto row = Stored("2024-03");
  ASSERT_TRUE(row);
  EXPECT_EQ(ParseReportData(row->payload)->stats.new_docs, 2);
  auto months = models::ListMonthlyReportMonths(models::CurrentDB());
  // The forced build replaced the row for the month instead of adding a second one.
  EXPECT_EQ(months->size(), 1u);

  // A payload that no longer decodes is rebuilt as if there were none.
  ASSERT_TRUE(models::UpsertMonthlyReport(models::CurrentDB(), "2024-03", R"({"month":7})"));
  auto rebuilt = EnsureMonthlyReport(Context::Background(), "2024-03", false);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->stats.new_docs, 2);
  EXPECT_TRUE(ParseReportData(Stored("2024-03")->payload));

  // A malformed month finds no stored row and then fails when the build parses it.
  EXPECT_FALSE(EnsureMonthlyReport(Context::Background(), "2024-13", false));
}

TEST_F(MonthlyReportTest, PreviewOfAMonthWithoutReportStoresNothing) {
  const auto in = Local(2024, 3, 5);
  Doc("personal/post/a.md", in, in, "t1,t2,t3,t4");
  // The same creation time as a.md, so the order between the two falls to the id. The blanks
  // around T2 must not keep it from matching t2.
  Doc("personal/post/b.md", in, in, "t1, T2 ,t5,t6,t7,t8");
  Doc("personal/post/old.md", Local(2023, 3, 5), Local(2023, 3, 5), "old");
  auto p = MonthlyReportPreview(Context::Background(), "2024-03");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_FALSE(p->generated);
  EXPECT_EQ(p->narrative, "");
  EXPECT_EQ(p->contradictions, 0);
  EXPECT_EQ(p->stats.new_docs, 2);
  // b is newer by id, so its forms are met first; rising topics by count, then byte order.
  EXPECT_EQ(p->top_topics, (std::vector<std::string>{"T2", "t1", "t3", "t4", "t5", "t6"}));
  EXPECT_FALSE(Stored("2024-03"));
  base::Json j = ToJson(*p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"month", "month_label", "generated", "narrative", "stats",
                                      "new_links", "blind_spots", "contradictions", "top_topics"}));

  // Stores the month, so the next preview takes the stored path and reports `generated` as true.
  ASSERT_TRUE(EnsureMonthlyReport(Context::Background(), "2024-03", false));
  auto stored = MonthlyReportPreview(Context::Background(), "2024-03");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->generated);
  EXPECT_FALSE(MonthlyReportPreview(Context::Background(), "2024-3"));
}

TEST(MonthlyReportPreviewTopics, RisingFirstThenNewDistinctIgnoringCaseAndBlanks) {
  ReportData r;
  r.rising_topics = {
      {.topic = "Go", .count = 3}, {.topic = " ", .count = 2}, {.topic = "Rust", .count = 1}};
  // "go " repeats Go once it is trimmed and folded, and F would be the seventh topic. The blank
  // rising topic is passed over without using up a place.
  r.new_topics = {"go ", "Zig", "C", "D", "E", "F"};
  // Two default entries are enough, because the preview takes over the number of links and not
  // their content.
  r.new_links = {{}, {}};
  ReportPreview p = internal::BuildReportPreview(r, true);
  EXPECT_EQ(p.top_topics, (std::vector<std::string>{"Go", "Rust", "Zig", "C", "D", "E"}));
  EXPECT_EQ(p.new_links, 2);
  EXPECT_TRUE(p.generated);
}

TEST_F(MonthlyReportTest, MonthsListTheCurrentMonthFirstThenStoredNewestFirst) {
  // Inserted out of order, and with the current month among them, to show the sorting and that
  // 2024-03 is not listed twice. Listing does not decode the payloads, so "{}" will do.
  for (const char* m : {"2023-11", "2024-03", "2024-01"})
    ASSERT_TRUE(models::UpsertMonthlyReport(models::CurrentDB(), m, "{}"));
  EXPECT_EQ(CurrentReportMonth(), "2024-03");
  EXPECT_EQ(MonthlyReportMonths(), (std::vector<std::string>{"2024-03", "2024-01", "2023-11"}));
  // With the database closed the stored months cannot be read, and the current month alone
  // remains.
  models::CloseDB();
  EXPECT_EQ(MonthlyReportMonths(), (std::vector<std::string>{"2024-03"}));
}

TEST_F(MonthlyReportTest, AVaultSwitchDuringTheBuildStoresNothingInEitherVault) {
  Doc("personal/post/a.md", Local(2024, 3, 5), Local(2024, 3, 5));
  // Kept so that the first vault's database can be reopened at the end and checked for a stray
  // row.
  const std::string first_db = vault::DatabaseDir();
  // The graph step runs in the middle of the build: the vault changes under it.
  hooks_.Set(&ReportHooks::year_graph,
             std::function<Result<std::shared_ptr<const GraphData>>(const VaultScope&)>(
                 [this](const VaultScope&) -> Result<std::shared_ptr<const GraphData>> {
                   models::CloseDB();
                   OpenVault(dir_.Join("b"));
                   return std::make_shared<const GraphData>();
                 }));
  // The first round switches from vault a to b. The second starts in b and reopens the same
  // folder, which must count as a change too, since the captured scope belongs to the earlier
  // opening.
  for (bool force : {false, true}) {
    auto r = EnsureMonthlyReport(Context::Background(), "2024-03", force);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), kErrReportVaultChanged)) << r.error().message();
    EXPECT_FALSE(Stored("2024-03"));
  }
  // The preview stores nothing, yet it must fail as well: its figures would describe a vault that
  // is no longer open.
  auto preview = MonthlyReportPreview(Context::Background(), "2024-03");
  EXPECT_FALSE(preview);
  hooks_.Restore();
  models::CloseDB();
  ASSERT_TRUE(models::InitDB(first_db));
  EXPECT_FALSE(Stored("2024-03"));
  EXPECT_EQ(localize::TranslateMessage("en-US", Error(kErrReportVaultChanged).message()),
            "The vault changed while the report was being built; the report was not stored");
}

TEST_F(MonthlyReportTest, ABuildWhoseContextEndedStoresNothing) {
  Doc("personal/post/a.md", Local(2024, 3, 5), Local(2024, 3, 5));
  // A client that went away, or a deadline that passed during the AI sections: a report
  // stored now would lack them for good, since a stored report is served as it is.
  Context gone = Context::WithCancel(Context::Background());
  // Cancelled before the build begins. The document and graph sections are still built, and the
  // check after the AI sections turns the result into an error.
  gone.Cancel();
  for (bool force : {false, true}) {
    auto r = EnsureMonthlyReport(gone, "2024-03", force);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), base::kErrCanceled)) << r.error().message();
    EXPECT_FALSE(Stored("2024-03"));
  }
  // The preview makes no AI call, so its context does not matter.
  EXPECT_TRUE(MonthlyReportPreview(gone, "2024-03"));
  // The same request with a live context succeeds and stores, so the failures above came from the
  // context and not from the data.
  ASSERT_TRUE(EnsureMonthlyReport(Context::Background(), "2024-03", false));
  EXPECT_TRUE(Stored("2024-03"));
}

TEST_F(MonthlyReportTest, DelayRunsToFiveMinutesPastMidnightOnTheFirstOfNextMonth) {
  struct Case {
    Clock::time_point now, due;
    const char* prev;
  };
  // The first case waits 65 minutes and its previous month lies in the year before. At exactly
  // 00:05 on the first the target is already the next month, so the loop does not run twice for
  // one due time. The December case crosses into 2025.
  const Case cases[] = {
      {Local(2024, 1, 31, 23, 0), Local(2024, 2, 1, 0, 5), "2023-12"},
      {Local(2024, 2, 1, 0, 5), Local(2024, 3, 1, 0, 5), "2024-01"},
      {Local(2024, 2, 1, 0, 3), Local(2024, 3, 1, 0, 5), "2024-01"},
      {Local(2024, 12, 15), Local(2025, 1, 1, 0, 5), "2024-11"},
  };
  for (const auto& c : cases) {
    // The clock stands still between the calls, so the delay can be compared exactly.
    SetNow(c.now);
    EXPECT_EQ(internal::NextMonthlyReportDelay(), c.due - c.now);
    EXPECT_EQ(internal::PrevMonthKey(), c.prev);
  }
}

TEST_F(MonthlyReportTest, LoopRebuildsTheMonthJustEndedEvenWhenOneWasStored) {
  Doc("personal/post/jan.md", Local(2024, 1, 10), Local(2024, 1, 10));
  ASSERT_TRUE(EnsureMonthlyReport(Context::Background(), "2024-01", false));
  // Added after January's report was stored, so a count of 2 later on can come just from a
  // rebuild.
  Doc("personal/post/jan2.md", Local(2024, 1, 20), Local(2024, 1, 20));
  SetNow(Local(2024, 1, 31, 22, 0));

  std::stop_source stop;
  std::vector<std::string> stored_at_wake;
  Clock::duration slept{};
  // Instead of sleeping, the hook moves the test clock forward by the time asked for, so a month
  // of waiting passes at once. From 22:00 to 00:05 the loop asks for 125 slices of one minute.
  hooks_.Set(&ReportHooks::wait, std::function<bool(std::stop_token, std::chrono::nanoseconds)>(
                                     [&](std::stop_token st, std::chrono::nanoseconds d) {
                                       EXPECT_LE(d, std::chrono::minutes(1));
                                       if (st.stop_requested()) return false;
                                       now_ += std::chrono::duration_cast<Clock::duration>(d);
                                       slept += std::chrono::duration_cast<Clock::duration>(d);
                                       // Past the second due time: stop before its run.
                                       if (now_ >= Local(2024, 3, 1, 0, 4)) stop.request_stop();
                                       return true;
                                     }));
  internal::MonthlyReportLoop(stop.get_token());
  auto jan = Stored("2024-01");
  ASSERT_TRUE(jan);
  EXPECT_EQ(ParseReportData(jan->payload)->stats.new_docs, 2);
  // The clock does not move during a build, so the time stamp is exactly the due time.
  EXPECT_EQ(ParseReportData(jan->payload)->generated_at, T(Local(2024, 2, 1, 0, 5)));
  EXPECT_FALSE(Stored("2024-02"));
  // Shows that the loop waited for the second due time as well, rather than ending after its first
  // run.
  EXPECT_GE(slept, Local(2024, 3, 1, 0, 4) - Local(2024, 1, 31, 22, 0));
}

TEST(MonthlyReportWait, EndsAfterItsTimeOrAtOnceWhenStopped) {
  // Takes the real wait function from the seam; this test has no fixture and overrides nothing, so
  // it runs against actual time.
  auto wait = ReportSeam()->wait;
  std::stop_source running;
  EXPECT_TRUE(wait(running.get_token(), std::chrono::milliseconds(10)));
  std::stop_source stopping;
  const auto start = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopping.request_stop();
  });
  EXPECT_FALSE(wait(stopping.get_token(), std::chrono::hours(1)));
  // The wait was for an hour, so returning within seconds proves that the stop request ended it.
  // The bound is far above the 50 milliseconds needed, to allow for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The token is already stopped when this wait begins, and no further signal will come, so the
  // request must be noticed on entry.
  EXPECT_FALSE(wait(stopping.get_token(), std::chrono::hours(1)));
}

}  // namespace
}  // namespace tolv::service
