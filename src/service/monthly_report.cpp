/*
 * Builds, stores and previews a report on the documents of one calendar month. A month key becomes
 * a half-open local time span, which decides what counts as new, updated or neglected. The graph
 * sections follow the topic sections because they need the topic lists, and the AI narrative comes
 * last because it is handed the filled report. Each build works on one captured VaultScope and
 * checks at its end that the scope is still current. Stored reports are JSON and win over a new
 * build unless the caller forces one, as the monthly loop does.
 */
#include "service/monthly_report.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/json_util.h"
#include "base/text_format.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/graph.h"
#include "service/report_ai.h"
#include "service/tags.h"

namespace tolv::service {

// Callers recognise this outcome by its kind, through Is, and not by comparing the message text.
const ErrorKind kErrReportVaultChanged{"生成月报期间知识库已切换，报告未保存"};

namespace {

using Clock = std::chrono::system_clock;
using base::Json;

constexpr std::string_view kMonthFormatKey =
    "service.error.the_month_format_should_read_yyy_mm_v_c9b7fe";
constexpr size_t kMaxNewDocs = 12;
constexpr size_t kMaxRisingTopics = 8;
constexpr size_t kMaxNewTopics = 12;
constexpr size_t kMaxNewLinks = 10;
constexpr size_t kMaxNeglected = 8;
constexpr size_t kMaxBlindSpots = 8;
constexpr size_t kMaxTopTopics = 6;
// The comparison is strictly greater, so a document idle for exactly 90 days is not yet neglected.
constexpr auto kNeglectedAfter = std::chrono::hours(24 * 90);
// Bounds the builds started by the loop; EnsureMonthlyReport adds no deadline of its own and
// otherwise runs under whatever context its caller passes.
constexpr auto kScheduledDeadline = std::chrono::seconds(180);
// The loop re-reads the wall clock at least this often, so a machine that slept through the
// first of the month still runs the report soon after it wakes.
constexpr auto kMaxWaitSlice = std::chrono::minutes(1);

// The mutex and the variable are local and exist just because the wait that understands stop
// tokens needs them. The result comes from the token, since the predicate is constantly false and
// wait_for's own result would say nothing about why the wait ended.
bool WaitOnCondition(std::stop_token stop, std::chrono::nanoseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing notifies the variable: it ends by the time passing or by the stop request.
  (void)cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// `now` is not set here because the member initializer in ReportHooks already supplies the system
// clock.
ReportHooks DefaultReportHooks() {
  ReportHooks h;
  h.wait = WaitOnCondition;
  h.year_graph = [](const VaultScope& scope) { return BuildGraph(scope, 365, 0, 0, 0); };
  return h;
}

std::tm LocalTm(Clock::time_point tp) {
  std::time_t t = Clock::to_time_t(tp);
  std::tm tm{};
  // localtime_r fills the caller's buffer. localtime would share one static buffer between the
  // loop's thread and callers on other threads.
  localtime_r(&t, &tm);
  return tm;
}

// Local midnight at the start of the given month; a month of 13 is January of the next year.
Clock::time_point LocalMonthStart(int year, int month, int minute = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  // mktime carries an out-of-range month into the year, so callers can pass month + 1 without a
  // special case for December.
  tm.tm_mon = month - 1;
  tm.tm_mday = 1;
  tm.tm_min = minute;
  // A negative value makes mktime work out whether daylight saving applies on that date. A fixed 0
  // would move the month start by an hour wherever the first falls in summer time.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

// The zero padding gives the seven characters ParseReportMonth insists on, and makes the byte
// order of keys the same as their order in time.
std::string MonthKey(int year, int month) { return fmt::format("{:04d}-{:02d}", year, month); }

std::string MonthLabel(int year, int month) { return fmt::format("{} 年 {} 月", year, month); }

bool Blank(std::string_view s) { return TrimSpace(s).empty(); }

// The end is excluded, so a timestamp at exactly midnight on the first belongs to the month that
// begins there and never to two months.
bool InSpan(const models::Time& t, const internal::MonthSpan& span) {
  return span.start <= t && t < span.end;
}

bool IsSystem(const models::Document& doc) { return doc.category == "system"; }

ReportDocRef DocRef(const models::Document& doc) {
  return {.title = internal::DocDisplayTitle(doc), .rel_path = doc.rel_path, .idle_days = 0};
}

// ---- sections ----

struct TopicCount {
  // The spelling met first for this topic. Counting goes by the case-folded key, so later
  // spellings add to the count without changing what is shown.
  std::string display;
  int64_t count = 0;
  bool is_new = false;
};

// Count descending, then display form ascending in byte order.
bool ByCountThenTopic(const TopicCount& a, const TopicCount& b) {
  if (a.count != b.count) return a.count > b.count;
  return a.display < b.display;
}

// The topic sections of steps 7 to 10, and the keys of every new topic.
std::vector<std::string> AddTopicSections(const std::vector<models::Document>& all,
                                          const std::vector<models::Document>& created,
                                          const internal::MonthSpan& span, ReportData& report) {
  // Folded tags of the documents created before the month. A topic is new when it is missing here,
  // so "Docker" on a February document keeps "docker" from being new in March.
  std::set<std::string> prior;
  for (const auto& doc : all) {
    if (IsSystem(doc) || !(doc.created_at < span.start)) continue;
    for (const auto& tag : MergedTagList(doc)) prior.insert(FoldCase(tag));
  }
  std::map<std::string, TopicCount> counts;
  for (const auto& doc : created) {
    if (IsSystem(doc)) continue;
    // Keys already counted for this one document: a document tagged both "Rust" and "rust" adds 1
    // to the topic, not 2.
    std::set<std::string> seen;
    for (const auto& tag : MergedTagList(doc)) {
      if (!KeepGraphTerm(tag)) continue;
      std::string key = FoldCase(tag);
      if (!seen.insert(key).second) continue;
      auto [it, inserted] = counts.try_emplace(key);
      if (inserted) {
        it->second.display = tag;
        it->second.is_new = !prior.contains(key);
      }
      ++it->second.count;
    }
  }
  // The map is ordered by key, so its entries are copied into a vector that can be ranked by
  // count.
  std::vector<std::pair<std::string, TopicCount>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return ByCountThenTopic(a.second, b.second);
  });
  std::vector<std::string> new_keys;
  // One pass over the ranking fills both lists. The size limits cut just the lists: new_keys
  // receives each new topic, because the caller counts them and uses them to choose graph links.
  for (const auto& [key, tc] : ranked) {
    if (report.rising_topics.size() < kMaxRisingTopics)
      report.rising_topics.push_back({.topic = tc.display, .count = tc.count});
    if (!tc.is_new) continue;
    new_keys.push_back(key);
    if (report.new_topics.size() < kMaxNewTopics) report.new_topics.push_back(tc.display);
  }
  return new_keys;
}

}  // namespace

base::Seam<ReportHooks>& ReportSeam() {
  static base::Seam<ReportHooks> seam(DefaultReportHooks());
  return seam;
}

std::string CurrentReportMonth() {
  std::tm tm = LocalTm(ReportSeam()->now());
  return MonthKey(tm.tm_year + 1900, tm.tm_mon + 1);
}

// The current month is listed whether or not it has a report. If it is also among the stored
// months it is skipped there, so it appears once.
std::vector<std::string> MonthlyReportMonths() {
  std::string current = CurrentReportMonth();
  std::vector<std::string> months{current};
  auto stored = models::ListMonthlyReportMonths(VaultScope::Current().db);
  if (!stored) return months;
  for (auto& m : *stored)
    if (m != current) months.push_back(std::move(m));
  return months;
}

// A row that cannot be read or decoded falls through to a full build. The key's format is not
// checked before the lookup; a malformed key normally finds no row and then fails in
// GenerateMonthlyReport.
Result<ReportData> EnsureMonthlyReport(const Context& ctx, std::string_view month, bool force) {
  std::string key = Blank(month) ? CurrentReportMonth() : std::string(month);
  // Everything below reads and writes the vault open now, even when another opens meanwhile.
  const VaultScope scope = VaultScope::Current();
  if (!force) {
    auto row = models::GetMonthlyReport(scope.db, key);
    if (row && *row) {
      if (auto stored = ParseReportData((*row)->payload)) return std::move(*stored);
    }
  }
  auto report = TOLV_TRY(internal::GenerateMonthlyReport(ctx, scope, key, true));
  std::string payload = base::DumpJsonCompact(ToJson(report));
  // The handle refuses queries once its vault is closed, so a switch after this check still
  // cannot land the report in the next vault: it fails below as not open.
  if (!scope.StillCurrent()) return Fail(kErrReportVaultChanged);
  if (auto st = models::UpsertMonthlyReport(scope.db, key, payload); !st) {
    // The store can fail because the vault was closed after the check above. That case must not
    // reach the log-and-return path below, which would hand out a report for a vault that is gone.
    if (Is(st.error(), models::kErrVaultNotOpen) || !scope.StillCurrent())
      return Fail(kErrReportVaultChanged);
    LOG_WARN("[report] store failed for {}: {}", key, base::QuoteText(st.error().message()));
  }
  return report;
}

// Takes the same lookup as EnsureMonthlyReport but builds with `full` off and never writes, so
// repeated previews of a month without a report build it again each time.
Result<ReportPreview> MonthlyReportPreview(const Context& ctx, std::string_view month) {
  std::string key = Blank(month) ? CurrentReportMonth() : std::string(month);
  const VaultScope scope = VaultScope::Current();
  auto row = models::GetMonthlyReport(scope.db, key);
  if (row && *row) {
    if (auto stored = ParseReportData((*row)->payload))
      return internal::BuildReportPreview(*stored, true);
  }
  auto report = TOLV_TRY(internal::GenerateMonthlyReport(ctx, scope, key, false));
  return internal::BuildReportPreview(report, false);
}

void StartMonthlyReport() {
  // Destroyed at exit: the stop request ends the wait or the run in progress, then it joins.
  static std::once_flag once;
  static std::unique_ptr<std::jthread> loop;
  std::call_once(once, [] {
    ReportSeam();  // built first, so it outlives the loop at exit
    loop =
        std::make_unique<std::jthread>([](std::stop_token st) { internal::MonthlyReportLoop(st); });
  });
}

namespace internal {

// The shape is checked before any number is read: seven characters, a dash at index 4 and ASCII
// digits elsewhere. std::stoi therefore cannot throw here, nor accept a sign or leading blanks.
// "2024-13" has the right shape and fails on the range check instead.
Result<MonthSpan> ParseReportMonth(std::string_view key) {
  auto bad = [&](std::string_view why) {
    return Fail(localize::Errorf(kMonthFormatKey,
                                 fmt::format("parsing month {}: {}", base::QuoteText(key), why)));
  };
  if (key.size() != 7 || key[4] != '-') return bad("expected YYYY-MM");
  for (size_t i : {0, 1, 2, 3, 5, 6})
    if (key[i] < '0' || key[i] > '9') return bad("expected YYYY-MM");
  int year = std::stoi(std::string(key.substr(0, 4)));
  int month = std::stoi(std::string(key.substr(5, 2)));
  if (month < 1 || month > 12) return bad("month out of range");
  return MonthSpan{.year = year,
                   .month = month,
                   .start = models::Time::FromSys(LocalMonthStart(year, month)),
                   .end = models::Time::FromSys(LocalMonthStart(year, month + 1))};
}

void AddGraphSections(const GraphData& graph, const std::vector<std::string>& new_topic_keys,
                      ReportData& report) {
  report.stats.total_topics = static_cast<int64_t>(graph.nodes.size());
  // A link is of interest when it touches a new or a rising topic. rising_topics must therefore be
  // filled before this call, and both sides are folded so that spelling does not matter.
  std::set<std::string> focus(new_topic_keys.begin(), new_topic_keys.end());
  for (const auto& t : report.rising_topics) focus.insert(FoldCase(t.topic));
  std::map<std::string, std::string, std::less<>> labels;
  for (const auto& node : graph.nodes) labels.emplace(node.id, node.label);
  auto label_of = [&](const std::string& id) {
    auto it = labels.find(id);
    return it == labels.end() ? std::string() : it->second;
  };
  std::set<std::string> linked;
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& link : graph.links) {
    // Both ends are marked before the filters below, so a node whose links are all left out of
    // new_links still does not become a blind spot.
    linked.insert(link.source);
    linked.insert(link.target);
    std::string la = label_of(link.source), lb = label_of(link.target);
    if (la.empty() || lb.empty() || la == lb) continue;
    if (!focus.contains(FoldCase(la)) && !focus.contains(FoldCase(lb))) continue;
    // minmax puts the two labels in a fixed order, so Rust-Docker and Docker-Rust are one pair.
    // The first link met decides the direction and kind that are reported.
    if (!pairs.insert(std::minmax(la, lb)).second) continue;
    if (report.new_links.size() < kMaxNewLinks)
      report.new_links.push_back({.a = la, .b = lb, .kind = link.kind});
  }
  std::vector<ReportBlindSpot> spots;
  for (const auto& node : graph.nodes)
    if (!linked.contains(node.id)) spots.push_back({.topic = node.label, .docs = node.val});
  // More documents first, then label in byte order; sorting before the cut keeps the unlinked
  // topics with the most documents.
  std::sort(spots.begin(), spots.end(), [](const ReportBlindSpot& a, const ReportBlindSpot& b) {
    if (a.docs != b.docs) return a.docs > b.docs;
    return a.topic < b.topic;
  });
  if (spots.size() > kMaxBlindSpots) spots.resize(kMaxBlindSpots);
  report.blind_spots = std::move(spots);
}

Result<ReportData> GenerateMonthlyReport(const Context& ctx, const VaultScope& scope,
                                         std::string_view month, bool full) {
  const MonthSpan span = TOLV_TRY(ParseReportMonth(month));
  const std::string key(month);
  LOG_INFO("[report] generating monthly report for {}", key);
  auto all = TOLV_TRY(models::ListAllDocs(scope.db));
  // A failure here leaves the new documents and topics empty, whereas a failure of ListAllDocs
  // above ends the build.
  auto created = models::ListDocsCreatedBetween(scope.db, span.start, span.end);
  std::vector<models::Document> created_docs =
      created ? std::move(*created) : std::vector<models::Document>{};
  const auto hooks = ReportSeam().Get();

  ReportData report;
  report.month = key;
  report.month_label = MonthLabel(span.year, span.month);
  report.generated_at = models::Time::FromSys(hooks->now());

  std::vector<ReportDocRef> neglected;
  for (const auto& doc : all) {
    if (IsSystem(doc)) continue;
    ++report.stats.total_docs;
    // Just the latest update time is known: a document edited in March and again in April no
    // longer counts as updated in March.
    if (InSpan(doc.updated_at, span) && doc.created_at < span.start) ++report.stats.updated_docs;
    // Idle time runs to the end of the reported month, not to the present, so it does not depend
    // on when the report is built. An update after the month gives a negative span and is never
    // neglected.
    auto idle = span.end.Sub(doc.updated_at);
    if (idle > kNeglectedAfter) {
      ReportDocRef ref = DocRef(doc);
      // Whole days, rounded down: 200 days and 5 hours become 200.
      ref.idle_days = std::chrono::duration_cast<std::chrono::hours>(idle).count() / 24;
      neglected.push_back(std::move(ref));
    }
  }
  std::stable_sort(
      neglected.begin(), neglected.end(),
      [](const ReportDocRef& a, const ReportDocRef& b) { return a.idle_days > b.idle_days; });
  if (neglected.size() > kMaxNeglected) neglected.resize(kMaxNeglected);
  report.neglected = std::move(neglected);

  for (const auto& doc : created_docs) {
    if (IsSystem(doc)) continue;
    if (report.new_docs.size() >= kMaxNewDocs) break;
    report.new_docs.push_back(DocRef(doc));
  }
  std::vector<std::string> new_keys = AddTopicSections(all, created_docs, span, report);
  report.stats.new_docs = static_cast<int64_t>(report.new_docs.size());
  report.stats.new_topics = static_cast<int64_t>(new_keys.size());

  auto graph = hooks->year_graph(scope);
  if (!graph) {
    LOG_WARN("[report] graph build failed for {}: {}", key,
             base::QuoteText(graph.error().message()));
  } else if (*graph) {
    AddGraphSections(**graph, new_keys, report);
  }

  if (full) {
    report.contradictions = DetectContradictions(ctx, scope, all, span.start, span.end);
    // Runs after the contradictions are stored in the report, since the report is the narrative's
    // input.
    report.narrative = GenerateReportNarrative(ctx, report);
    // The AI steps absorb their errors, so a cancelled or expired build would otherwise be
    // stored without its AI sections and served as complete from then on.
    if (ctx.Done()) return Fail(ctx.Err());
  }
  if (!scope.StillCurrent()) return Fail(kErrReportVaultChanged);

  LOG_INFO(
      "[report] {} done: {} new docs, {} updated, {} new topics, {} links, {} blind spots, {} "
      "contradictions",
      key, report.stats.new_docs, report.stats.updated_docs, report.stats.new_topics,
      report.new_links.size(), report.blind_spots.size(), report.contradictions.size());
  return report;
}

ReportPreview BuildReportPreview(const ReportData& report, bool stored) {
  ReportPreview p;
  p.month = report.month;
  p.month_label = report.month_label;
  p.generated = stored;
  p.narrative = report.narrative;
  p.stats = report.stats;
  p.new_links = static_cast<int64_t>(report.new_links.size());
  p.blind_spots = static_cast<int64_t>(report.blind_spots.size());
  p.contradictions = static_cast<int64_t>(report.contradictions.size());
  std::set<std::string> taken;
  auto take = [&](const std::string& topic) {
    if (p.top_topics.size() >= kMaxTopTopics) return;
    // Folding and trimming serve the comparison alone, so "go " is dropped after "Go", while a
    // topic that is kept is pushed exactly as written.
    std::string k = FoldCase(TrimSpace(topic));
    if (k.empty() || !taken.insert(k).second) return;
    p.top_topics.push_back(topic);
  };
  for (const auto& t : report.rising_topics) take(t.topic);
  for (const auto& t : report.new_topics) take(t);
  return p;
}

std::string PrevMonthKey() {
  std::tm tm = LocalTm(ReportSeam()->now());
  int year = tm.tm_year + 1900, month = tm.tm_mon + 1;
  // January steps back to December of the year before: from 2024-01 the result is 2023-12.
  if (--month == 0) {
    month = 12;
    --year;
  }
  return MonthKey(year, month);
}

std::chrono::nanoseconds NextMonthlyReportDelay() {
  const auto now = ReportSeam()->now();
  std::tm tm = LocalTm(now);
  // tm_mon counts from 0, so + 1 gives the current month and + 2 the next one. The target is next
  // month's first day from any moment of this month, even shortly after midnight on the first.
  return LocalMonthStart(tm.tm_year + 1900, tm.tm_mon + 2, 5) - now;
}

void MonthlyReportLoop(std::stop_token stop) {
  Context stopped = Context::WithCancel(Context::Background());
  // Links the thread's stop request to the parent context of each build, so a stop cancels a
  // running build as well as the wait.
  std::stop_callback on_stop(stop, [stopped] { stopped.Cancel(); });
  while (!stop.stop_requested()) {
    const auto hooks = ReportSeam().Get();
    // The due time is fixed once and compared with a fresh clock reading after each slice, so time
    // that passed during sleep counts as soon as the loop wakes.
    const auto due = hooks->now() + NextMonthlyReportDelay();
    for (;;) {
      auto left = due - hooks->now();
      if (left <= Clock::duration::zero()) break;
      if (!hooks->wait(stop, std::min<std::chrono::nanoseconds>(left, kMaxWaitSlice))) return;
    }
    // Read after the wait, when the clock is already in the new month: at 00:05 on 1 February this
    // gives January. A failed build is logged and not retried; the next pass waits for the
    // following month.
    std::string key = PrevMonthKey();
    Context ctx = Context::WithTimeout(stopped, kScheduledDeadline);
    if (auto r = EnsureMonthlyReport(ctx, key, true); !r)
      LOG_WARN("[report] scheduled generation failed for {}: {}", key,
               base::QuoteText(r.error().message()));
  }
}

}  // namespace internal
}  // namespace tolv::service
