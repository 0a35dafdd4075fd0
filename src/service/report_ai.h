// The two sections of a full monthly report that the chat model writes: possible
// contradictions between notes, found among the most similar pairs of documents, and the short
// narrative. Neither ever fails the report: an AI failure means no contradiction for a pair or
// an empty narrative.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "models/db_time.h"
#include "models/rows.h"
#include "service/report_records.h"
#include "service/vault_scope.h"

namespace tolv::service::internal {

// Up to five contradictions among `docs`: pairs of documents with summaries whose centroids
// are at least 0.55 similar and of which one was created or updated in [start, end), the eight
// most similar judged by the chat model. Empty when embeddings are off or no chunk is stored.
std::vector<ReportContradiction> DetectContradictions(const Context& ctx, const VaultScope& scope,
                                                      const std::vector<models::Document>& docs,
                                                      const models::Time& start,
                                                      const models::Time& end);

struct Judgement {
  bool contradicts = false;
  std::string detail{};
};
// The chat model's verdict on one pair; no contradiction on any failure.
Judgement JudgeContradiction(const Context& ctx, const models::Document& a,
                             const models::Document& b);

// Two or three sentences about the month from the report's facts; the fixed quiet text
// without an AI call when nothing was added or updated; "" when the call fails.
std::string GenerateReportNarrative(const Context& ctx, const ReportData& report);

// The language of the report's titles and topics ("zh-CN" or "en-US").
std::string ReportContentLanguage(const ReportData& report);

}  // namespace tolv::service::internal
