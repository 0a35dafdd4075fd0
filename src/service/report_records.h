// The records of a monthly report and of its preview, with their wire and stored JSON forms,
// and the title a report shows for a document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "models/db_time.h"
#include "models/rows.h"

namespace tolv::service {

struct ReportDocRef {
  std::string title{};
  std::string rel_path{};
  int64_t idle_days = 0;  // left out of the JSON when 0
};

struct ReportTopicStat {
  std::string topic{};
  int64_t count = 0;
};

struct ReportLink {
  std::string a{};
  std::string b{};
  std::string kind{};
};

struct ReportBlindSpot {
  std::string topic{};
  int64_t docs = 0;
};

struct ReportContradiction {
  ReportDocRef doc_a{};
  ReportDocRef doc_b{};
  std::string detail{};
};

struct ReportStats {
  int64_t new_docs = 0;
  int64_t updated_docs = 0;
  int64_t new_topics = 0;
  int64_t total_docs = 0;
  int64_t total_topics = 0;
};

struct ReportData {
  std::string month{};        // "YYYY-MM"
  std::string month_label{};  // "%d 年 %d 月" in every language
  models::Time generated_at{};
  ReportStats stats{};
  std::vector<ReportDocRef> new_docs{};               // at most 12
  std::vector<ReportTopicStat> rising_topics{};       // at most 8
  std::vector<std::string> new_topics{};              // at most 12
  std::vector<ReportLink> new_links{};                // at most 10
  std::vector<ReportDocRef> neglected{};              // at most 8
  std::vector<ReportBlindSpot> blind_spots{};         // at most 8
  std::vector<ReportContradiction> contradictions{};  // at most 5
  std::string narrative{};
};

struct ReportPreview {
  std::string month{};
  std::string month_label{};
  bool generated = false;  // made from a stored report
  std::string narrative{};
  ReportStats stats{};
  int64_t new_links = 0;
  int64_t blind_spots = 0;
  int64_t contradictions = 0;
  std::vector<std::string> top_topics{};  // at most 6
};

// Wire and stored forms, keys in their fixed order; empty lists are null except
// `rising_topics`, which is always an array.
base::Json ToJson(const ReportData& report);
base::Json ToJson(const ReportPreview& preview);
// The stored payload read back; an error for text that is not a report object.
Result<ReportData> ParseReportData(std::string_view payload);

namespace internal {
// The title unless blank, else the last path segment without ".md".
std::string DocDisplayTitle(const models::Document& doc);
}  // namespace internal

}  // namespace tolv::service
