/*
 * Narrows document pairs down by embedding similarity, asks the chat model whether the closest
 * ones contradict each other, and turns a month's figures into a short prose summary. Pairs pass
 * the cheap tests first (category, summary, centroid, dates, cosine), so that few model calls are
 * made. Both sections choose their prompt language from the text they work on. A failed call is
 * not passed on as an error: it comes back as an empty judgement or an empty string. Nothing is
 * kept between calls.
 */
#include "service/report_ai.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/json_util.h"
#include "llm/chat.h"
#include "models/derived.h"
#include "service/embeddings.h"
#include "service/hooks.h"
#include "service/prompted_tasks.h"
#include "service/tags.h"
#include "service/vectors.h"

namespace tolv::service::internal {
namespace {

constexpr double kCandidateMinSim = 0.55;
// Each judged pair costs one chat call, so this caps the calls of one report.
constexpr size_t kMaxJudged = 8;
// Ends the judging early, and saves calls, when the fifth contradiction turns up before the eighth
// pair.
constexpr size_t kMaxContradictions = 5;

// JudgeContradiction looks up the two JSON keys named in this prompt and the Chinese one. A key
// renamed here alone would go unfound, and a missing "contradict" reads as no contradiction.
constexpr std::string_view kJudgeSystemEn =
    "Compare the core facts and conclusions of these two notes. Mark a contradiction only if "
    "they give mutually exclusive answers to the same question or one explicitly negates the "
    "other. Different angles or complementary detail are not contradictions. Return only JSON: "
    "{\"contradict\":true/false,\"detail\":\"One short English sentence explaining the "
    "conflict\"}.";
constexpr std::string_view kJudgeSystemZh =
    "你是知识库审校助手。给你两篇笔记的标题与摘要，判断它们的核心事实或结论之间是否存在直接矛盾"
    "（对同一问题给出互斥答案，或一方明确否定另一方）。主题相近但角度不同、互为补充、各有侧重都不"
    "算矛盾——只有实质性冲突才判为矛盾。只返回 JSON：{\"contradict\": true/false, \"detail\": "
    "\"一句话说明冲突点（中文，40字以内）\"}，不要输出任何其它文字。";
constexpr std::string_view kNarrativeSystemZh =
    "你是知识库月度小结助手。根据下面给出的统计事实，用 2-3 "
    "句中文写一段温暖、鼓励式的月度小结，概括这个月知识库的成长重点。只能使用给出的事实，不要编造"
    "具体文档名或未给出的数字，不要分点列举，直接输出正文。";
constexpr std::string_view kNarrativeSystemEn =
    "Write a warm, encouraging monthly vault summary in 2–3 English sentences using only the "
    "supplied facts. Describe the main areas of growth. Do not invent document names or "
    "numbers, and do not use bullets. Return only the prose.";
constexpr std::string_view kQuietZh =
    "这个月知识库比较安静，没有新增或更新。随时回来记录你的想法吧。";
constexpr std::string_view kQuietEn =
    "Your vault was quiet this month, with no new or updated documents. Come back whenever you "
    "have an idea to capture.";

// A pair of document row ids with a < b, as the ids come from an ascending map.
struct Candidate {
  int64_t a = 0;
  int64_t b = 0;
  double sim = 0;
};

// Half-open range: with start March 1 and end April 1, a time of exactly April 1 00:00 belongs to
// April only. A document created in March and updated in April counts for both months.
bool Touched(const models::Document& d, const models::Time& start, const models::Time& end) {
  return (start <= d.created_at && d.created_at < end) ||
         (start <= d.updated_at && d.updated_at < end);
}

// An idle_days of 0 is left out of the JSON form.
ReportDocRef Ref(const models::Document& d) {
  return {.title = DocDisplayTitle(d), .rel_path = d.rel_path, .idle_days = 0};
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// Results come in order of similarity, not in the order of `docs`. `docs` need only last for the
// call: `eligible` points into it, but the results hold copies.
std::vector<ReportContradiction> DetectContradictions(const Context& ctx, const VaultScope& scope,
                                                      const std::vector<models::Document>& docs,
                                                      const models::Time& start,
                                                      const models::Time& end) {
  std::vector<ReportContradiction> found;
  // Chunks stored earlier are ignored while embeddings are off.
  if (!EmbeddingEnabled()) return found;
  auto chunks = models::ListAllChunks(scope.db);
  if (!chunks || chunks->empty()) return found;
  const auto centroids = DocCentroids(*chunks);

  std::map<int64_t, const models::Document*> eligible;  // ascending ids
  for (const auto& d : docs) {
    // A summary of blanks only gives the model nothing to compare. The centroid test is what lets
    // centroids.at() below find every id.
    if (d.category == "system" || TrimSpace(d.summary).empty() || !centroids.contains(d.id))
      continue;
    eligible.emplace(d.id, &d);
  }
  std::vector<Candidate> candidates;
  for (auto i = eligible.begin(); i != eligible.end(); ++i) {
    const bool touched_a = Touched(*i->second, start, end);
    const auto& va = centroids.at(i->first);
    // Starting after i gives each pair once and never pairs a document with itself: 10 documents
    // make 45 pairs.
    for (auto j = std::next(i); j != eligible.end(); ++j) {
      // One touched document is enough, since a new note may contradict an old one. The dates are
      // compared before the costlier cosine.
      if (!touched_a && !Touched(*j->second, start, end)) continue;
      double sim = CosineSim(va, centroids.at(j->first));
      if (sim >= kCandidateMinSim) candidates.push_back({i->first, j->first, sim});
    }
  }
  // Must come before the cut, which keeps the front of the list.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& x, const Candidate& y) { return x.sim > y.sim; });
  // Without the size test, resize would pad a shorter list with candidates of id 0, and
  // eligible.at() would throw for them.
  if (candidates.size() > kMaxJudged) candidates.resize(kMaxJudged);
  for (const auto& c : candidates) {
    if (found.size() >= kMaxContradictions) break;
    const models::Document& a = *eligible.at(c.a);
    const models::Document& b = *eligible.at(c.b);
    Judgement j = JudgeContradiction(ctx, a, b);
    if (j.contradicts) found.push_back({.doc_a = Ref(a), .doc_b = Ref(b), .detail = j.detail});
  }
  return found;
}

Judgement JudgeContradiction(const Context& ctx, const models::Document& a,
                             const models::Document& b) {
  // One decision for both notes together, so that the system prompt and the user text are in the
  // same language.
  const bool english =
      ContentLanguage(a.title + " " + a.summary + " " + b.title + " " + b.summary) == "en-US";
  const std::string user =
      english ? fmt::format("Note A title: {}\nSummary: {}\n\nNote B title: {}\nSummary: {}",
                            a.title, a.summary, b.title, b.summary)
              : fmt::format("笔记A 标题：{}\n摘要：{}\n\n笔记B 标题：{}\n摘要：{}", a.title,
                            a.summary, b.title, b.summary);
  auto reply = llm::ChatModel(ctx, "report-contradiction", "",
                              english ? kJudgeSystemEn : kJudgeSystemZh, user);
  if (!reply) return {};
  // The object may sit inside a Markdown code fence, so it is cut out before parsing.
  auto j = base::ParseJson(ExtractJSON(*reply));
  if (!j || !j->is_object()) return {};
  Judgement out;
  auto c = j->find("contradict");
  auto d = j->find("detail");
  // A missing or null value keeps the default of false, while a wrong type such as "yes" voids the
  // verdict.
  if (c != j->end() && !c->is_null()) {
    if (!c->is_boolean()) return {};
    out.contradicts = c->get<bool>();
  }
  if (d != j->end() && !d->is_null()) {
    // Voids the whole verdict, even when `contradict` was already read as true.
    if (!d->is_string()) return {};
    out.detail = TrimSpace(d->get<std::string>());
  }
  return out;
}

std::string ReportContentLanguage(const ReportData& report) {
  // The space after each item keeps neighbouring titles from running together into one word.
  std::string text;
  for (const auto& d : report.new_docs) text += d.title + " ";
  for (const auto& t : report.rising_topics) text += t.topic + " ";
  for (const auto& t : report.new_topics) text += t + " ";
  return ContentLanguage(text);
}

std::string GenerateReportNarrative(const Context& ctx, const ReportData& report) {
  const bool english = ReportContentLanguage(report) == "en-US";
  const ReportStats& s = report.stats;
  // The counts decide, not the lists: topics may be present and still yield the fixed text. They
  // do settle its language.
  if (s.new_docs == 0 && s.updated_docs == 0) return std::string(english ? kQuietEn : kQuietZh);
  std::vector<std::string> rising;
  for (const auto& t : report.rising_topics) rising.push_back(t.topic);
  std::string facts;
  if (english) {
    facts = fmt::format(
        "Month: {}\nNew documents: {}\nUpdated documents: {}\nNew topics: {}\nTotal documents: "
        "{}\n",
        report.month, s.new_docs, s.updated_docs, s.new_topics, s.total_docs);
    // Optional facts are left out when their list is empty. Neglected areas and blind spots go in
    // as counts, without names the model could quote.
    if (!rising.empty()) facts += fmt::format("Frequent topics: {}\n", Join(rising, ", "));
    if (!report.new_topics.empty())
      facts += fmt::format("First-time topics: {}\n", Join(report.new_topics, ", "));
    if (!report.neglected.empty())
      facts += fmt::format("Long-unupdated areas: {}\n", report.neglected.size());
    if (!report.blind_spots.empty())
      facts +=
          fmt::format("Topics not yet linked to other knowledge: {}\n", report.blind_spots.size());
  } else {
    // Uses the month label ("2024 年 3 月") where the English facts use the plain month ("2024-03").
    facts = fmt::format(
        "月份：{}\n新增文档：{} 篇\n更新文档：{} 篇\n首次出现的新主题：{} 个\n知识库文档总数：{} "
        "篇\n",
        report.month_label, s.new_docs, s.updated_docs, s.new_topics, s.total_docs);
    if (!rising.empty()) facts += fmt::format("本月高频主题：{}\n", Join(rising, "、"));
    if (!report.new_topics.empty())
      facts += fmt::format("首次出现的主题：{}\n", Join(report.new_topics, "、"));
    if (!report.neglected.empty())
      facts += fmt::format("较久未更新的领域：{} 处\n", report.neglected.size());
    if (!report.blind_spots.empty())
      facts += fmt::format("尚未与其它知识连接的孤立主题：{} 个\n", report.blind_spots.size());
  }
  auto reply = llm::ChatModel(ctx, "report-narrative", "",
                              english ? kNarrativeSystemEn : kNarrativeSystemZh, facts);
  if (!reply) return "";
  return TrimSpace(*reply);
}

}  // namespace tolv::service::internal
