// The monthly report: how the vault grew during one calendar month, its stored form per month,
// the cheaper preview of the home page, the month picker's list and the loop that rebuilds the
// month just ended at 00:05 on the first day of every month.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "models/db_time.h"
#include "models/rows.h"
#include "service/graph_records.h"
#include "service/report_records.h"
#include "service/vault_scope.h"

namespace tolv::service {

// The build ended after the vault it started on was closed or replaced; nothing was stored.
extern const ErrorKind kErrReportVaultChanged;

// The month key of the current local time.
std::string CurrentReportMonth();
// The month picker: the current month first, then the stored months newest first; the current
// month alone when the database cannot be read.
std::vector<std::string> MonthlyReportMonths();

// The stored report of `month` (blank: the current month) unless `force` is set or there is
// none that decodes; otherwise a full build (with the AI sections) that is stored into the
// vault it was built from. A failed store is logged and the report returned all the same,
// except when the vault was closed or switched during the build: then nothing is stored in
// any vault and kErrReportVaultChanged is returned. A build whose context ends stores
// nothing and returns the context's error.
Result<ReportData> EnsureMonthlyReport(const Context& ctx, std::string_view month, bool force);
// The preview of `month` (blank: the current month): from the stored report when there is
// one (`generated` true), else from a build without the AI sections that stores nothing.
Result<ReportPreview> MonthlyReportPreview(const Context& ctx, std::string_view month);

// Starts the monthly loop on a task of its own; only the first call of a process has an
// effect. The loop ends when the process does.
void StartMonthlyReport();

// What the report reads of its surroundings: the wall clock, the loop's sleep and the topic
// graph of its graph sections.
struct ReportHooks {
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // Waits `d` unless `stop` is requested first; false when stopped.
  std::function<bool(std::stop_token stop, std::chrono::nanoseconds d)> wait;
  // The 365-day graph with the builder's default node limit and thresholds.
  std::function<Result<std::shared_ptr<const GraphData>>(const VaultScope& scope)> year_graph;
};
base::Seam<ReportHooks>& ReportSeam();

namespace internal {

// A month key parsed into its local [start, end); a malformed key fails with the
// month-format message.
struct MonthSpan {
  int year = 0;
  int month = 0;
  models::Time start;
  models::Time end;
};
Result<MonthSpan> ParseReportMonth(std::string_view key);

// Builds the report of `month` from `scope`'s database; `full` adds the AI sections.
// Fails with kErrReportVaultChanged when the scope is no longer current at the end, and with
// the context's error when a full build's context ended.
Result<ReportData> GenerateMonthlyReport(const Context& ctx, const VaultScope& scope,
                                         std::string_view month, bool full);
ReportPreview BuildReportPreview(const ReportData& report, bool stored);
// Fills `total_topics`, `new_links` and `blind_spots` from `graph`; `new_topic_keys` are the
// lower-case forms of all new topics of the month.
void AddGraphSections(const GraphData& graph, const std::vector<std::string>& new_topic_keys,
                      ReportData& report);

// The month before the current one, and the time to 00:05 on the first day of next month.
std::string PrevMonthKey();
std::chrono::nanoseconds NextMonthlyReportDelay();
// The loop's body, until `stop` is requested.
void MonthlyReportLoop(std::stop_token stop);

}  // namespace internal
}  // namespace tolv::service
