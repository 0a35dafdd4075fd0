/*
 * Writes monthly reports and their previews as JSON and reads stored reports back, all or nothing.
 * Empty lists are written as null, except rising_topics, and the reading side takes null or a
 * missing member as empty, so a report survives the round trip. Reader notes type errors in a flag
 * instead of stopping, and its users must check that flag after their last read. ParseReportData
 * turns a failed read into an error. A helper shared with other report code picks the title a
 * document is shown under.
 */
#include "service/report_records.h"

#include <optional>
#include <utility>

#include "base/json_util.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

using base::Json;

// ---- JSON forms ----

Json DocRefJson(const ReportDocRef& ref) {
  Json j{{"title", ref.title}, {"rel_path", ref.rel_path}};
  // Nothing is lost by leaving out 0, since Reader::Int returns 0 for a missing member.
  if (ref.idle_days != 0) j["idle_days"] = ref.idle_days;
  return j;
}

// An empty list becomes null, which Reader::List reads back as an empty list.
template <typename T, typename F>
Json ListOrNull(const std::vector<T>& items, F&& to_json) {
  if (items.empty()) return nullptr;
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Used by both the full report and the preview, so their stats have the same keys. Zeros are
// written out.
Json StatsJson(const ReportStats& s) {
  return Json{{"new_docs", s.new_docs},
              {"updated_docs", s.updated_docs},
              {"new_topics", s.new_topics},
              {"total_docs", s.total_docs},
              {"total_topics", s.total_topics}};
}

// The identity conversion, for lists of plain strings passed to ListOrNull.
Json Same(const std::string& s) { return s; }

// Strict readers of the stored form: a member of the wrong type fails the decode, so a
// damaged payload is rebuilt rather than shown half empty.
class Reader {
 public:
  // Keeps a reference, so the JSON value must outlive the reader. Callers check first that it is
  // an object.
  explicit Reader(const Json& object) : o_(object) {}
  // Means something only after the reads: once false it stays false, whatever is read later.
  bool ok() const { return ok_; }

  // A missing or null member is no error and gives the empty value, here and in the other readers.
  // Only a wrong type clears ok().
  std::string Str(const char* key) {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return "";
    if (!it->is_string()) return Bad<std::string>();
    return it->get<std::string>();
  }
  int64_t Int(const char* key) {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return 0;
    int64_t v = 0;
    if (!base::JsonInt64(*it, v)) return Bad<int64_t>();
    return v;
  }
  // Null means either absent or of the wrong type; ok() tells the two apart. The pointer leads
  // into the object being read.
  const Json* Object(const char* key) {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return nullptr;
    if (!it->is_object()) return Bad<const Json*>();
    return &*it;
  }
  // `read` returns an optional. A single empty one discards the items already read and fails the
  // whole decode, so a list is never returned shortened without notice.
  template <typename T, typename F>
  std::vector<T> List(const char* key, F&& read) {
    std::vector<T> out;
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return out;
    if (!it->is_array()) return Bad<std::vector<T>>();
    for (const Json& item : *it) {
      std::optional<T> v = read(item);
      if (!v) return Bad<std::vector<T>>();
      out.push_back(std::move(*v));
    }
    return out;
  }

 private:
  // Returns an empty value so that the caller can read on and check ok() once at the end.
  template <typename T>
  T Bad() {
    ok_ = false;
    return T{};
  }
  const Json& o_;
  bool ok_ = true;
};

// Missing members are accepted, so an empty object gives a reference with empty strings.
std::optional<ReportDocRef> ReadDocRef(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Reader r(j);
  ReportDocRef ref{
      .title = r.Str("title"), .rel_path = r.Str("rel_path"), .idle_days = r.Int("idle_days")};
  if (!r.ok()) return std::nullopt;
  return ref;
}

std::optional<ReportData> ReadReport(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Reader r(j);
  ReportData d;
  d.month = r.Str("month");
  d.month_label = r.Str("month_label");
  d.generated_at = models::Time::Parse(r.Str("generated_at"));
  // Absent stats leave all the counts at their defaults.
  if (const Json* stats = r.Object("stats")) {
    Reader s(*stats);
    d.stats = {.new_docs = s.Int("new_docs"),
               .updated_docs = s.Int("updated_docs"),
               .new_topics = s.Int("new_topics"),
               .total_docs = s.Int("total_docs"),
               .total_topics = s.Int("total_topics")};
    // `s` has a flag of its own that `r` knows nothing about, so the check at the end would miss a
    // bad count.
    if (!s.ok()) return std::nullopt;
  }
  d.new_docs = r.List<ReportDocRef>("new_docs", ReadDocRef);
  d.rising_topics = r.List<ReportTopicStat>("rising_topics", [](const Json& item) {
    // Declared first so that every return in the lambda has the same type, which deduction needs.
    // It stays empty until the item has been read without error.
    std::optional<ReportTopicStat> out;
    if (!item.is_object()) return out;
    Reader t(item);
    ReportTopicStat stat{.topic = t.Str("topic"), .count = t.Int("count")};
    if (t.ok()) out = std::move(stat);
    return out;
  });
  d.new_topics = r.List<std::string>("new_topics", [](const Json& item) {
    // Strict for each item: a null inside the list fails the report, although null in place of the
    // list is fine.
    return item.is_string() ? std::optional(item.get<std::string>()) : std::nullopt;
  });
  d.new_links = r.List<ReportLink>("new_links", [](const Json& item) {
    std::optional<ReportLink> out;
    if (!item.is_object()) return out;
    Reader l(item);
    ReportLink link{.a = l.Str("a"), .b = l.Str("b"), .kind = l.Str("kind")};
    if (l.ok()) out = std::move(link);
    return out;
  });
  d.neglected = r.List<ReportDocRef>("neglected", ReadDocRef);
  d.blind_spots = r.List<ReportBlindSpot>("blind_spots", [](const Json& item) {
    std::optional<ReportBlindSpot> out;
    if (!item.is_object()) return out;
    Reader b(item);
    ReportBlindSpot spot{.topic = b.Str("topic"), .docs = b.Int("docs")};
    if (b.ok()) out = std::move(spot);
    return out;
  });
  d.contradictions = r.List<ReportContradiction>("contradictions", [](const Json& item) {
    std::optional<ReportContradiction> out;
    if (!item.is_object()) return out;
    auto a = item.find("doc_a");
    auto b = item.find("doc_b");
    // Both documents are required here, unlike most members, which may be missing.
    if (a == item.end() || b == item.end()) return out;
    auto ra = ReadDocRef(*a);
    auto rb = ReadDocRef(*b);
    Reader c(item);
    std::string detail = c.Str("detail");
    if (ra && rb && c.ok()) out = ReportContradiction{*ra, *rb, std::move(detail)};
    return out;
  });
  d.narrative = r.Str("narrative");
  // Has to stay after the last read through `r`, as this one test covers them all. The month is
  // the one required member: without it, an empty object would pass as a report full of defaults.
  if (!r.ok() || d.month.empty()) return std::nullopt;
  return d;
}

}  // namespace

Json ToJson(const ReportData& r) {
  // Stays an array even when empty, unlike the other lists.
  Json rising = Json::array();
  for (const auto& t : r.rising_topics)
    rising.push_back(Json{{"topic", t.topic}, {"count", t.count}});
  return Json{
      {"month", r.month},
      {"month_label", r.month_label},
      {"generated_at", r.generated_at.Rfc3339()},
      {"stats", StatsJson(r.stats)},
      {"new_docs", ListOrNull(r.new_docs, DocRefJson)},
      {"rising_topics", std::move(rising)},
      {"new_topics", ListOrNull(r.new_topics, Same)},
      {"new_links", ListOrNull(r.new_links,
                               [](const ReportLink& l) {
                                 return Json{{"a", l.a}, {"b", l.b}, {"kind", l.kind}};
                               })},
      {"neglected", ListOrNull(r.neglected, DocRefJson)},
      {"blind_spots", ListOrNull(r.blind_spots,
                                 [](const ReportBlindSpot& b) {
                                   return Json{{"topic", b.topic}, {"docs", b.docs}};
                                 })},
      {"contradictions", ListOrNull(r.contradictions,
                                    [](const ReportContradiction& c) {
                                      // Works on copies, so that clearing idle_days drops the key
                                      // from the output and leaves the report itself unchanged.
                                      ReportDocRef a = c.doc_a, b = c.doc_b;
                                      a.idle_days = b.idle_days = 0;
                                      return Json{{"doc_a", DocRefJson(a)},
                                                  {"doc_b", DocRefJson(b)},
                                                  {"detail", c.detail}};
                                    })},
      {"narrative", r.narrative},
  };
}

// top_topics follows the full report's rule of null for an empty list.
Json ToJson(const ReportPreview& p) {
  return Json{{"month", p.month},
              {"month_label", p.month_label},
              {"generated", p.generated},
              {"narrative", p.narrative},
              {"stats", StatsJson(p.stats)},
              {"new_links", p.new_links},
              {"blind_spots", p.blind_spots},
              {"contradictions", p.contradictions},
              {"top_topics", ListOrNull(p.top_topics, Same)}};
}

// Fails in two ways: text that is not JSON passes on the parser's error, while valid JSON of the
// wrong shape, such as [] or {}, gets the error below.
Result<ReportData> ParseReportData(std::string_view payload) {
  auto j = TOLV_TRY(base::ParseJson(payload));
  auto report = ReadReport(j);
  if (!report) return Fail(Error("stored report has an unexpected shape"));
  return std::move(*report);
}

namespace internal {

// A title with any visible character is returned as stored, spaces included. Otherwise the file
// name stands in: "personal/post/a.md" gives "a".
std::string DocDisplayTitle(const models::Document& doc) {
  if (!TrimSpace(doc.title).empty()) return doc.title;
  std::string_view name = doc.rel_path;
  // A path without a slash is already a bare file name and is kept whole.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Only this exact lower-case ending is removed, so "a.MD" stays as it is.
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

}  // namespace internal
}  // namespace tolv::service
