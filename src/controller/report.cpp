/*
 * Serves the monthly report, its preview and the list of months, leaving the work to the report
 * service. The two building handlers run under a deadline, and a failure there is logged and then
 * answered with the error's own text. No hooks are taken, so that text is not translated here.
 */
#include "controller/report.h"

#include <chrono>

#include "base/json_util.h"
#include "base/text_format.h"
#include "controller/api.h"
#include "logging/log.h"
#include "service/monthly_report.h"

namespace tolv::controller {
namespace {

constexpr auto kReportDeadline = std::chrono::seconds(190);
constexpr auto kPreviewDeadline = std::chrono::seconds(20);

}  // namespace

http::HandlerFunc MonthlyReport() {
  return [](http::Ctx& c) {
    // Passed on as given, even when blank; the service settles which month is meant.
    const std::string month = c.req.QueryValue("month");
    const bool refresh = FlagParam(c.req, "refresh");
    Context ctx = Context::WithTimeout(c.req.ctx, kReportDeadline);
    auto report = service::EnsureMonthlyReport(ctx, month, refresh);
    if (!report) {
      LOG_ERROR("[report] request failed (month={}, refresh={}): {}", base::QuoteText(month),
                refresh, base::QuoteText(report.error().message()));
      ReplyErrorText(c, 500, report.error().message());
      return;
    }
    c.JsonReply(200, service::ToJson(*report));
  };
}

http::HandlerFunc MonthlyReportPreview() {
  return [](http::Ctx& c) {
    Context ctx = Context::WithTimeout(c.req.ctx, kPreviewDeadline);
    // Reads no refresh flag: a preview cannot be used to force a rebuild.
    auto preview = service::MonthlyReportPreview(ctx, c.req.QueryValue("month"));
    if (!preview) {
      LOG_ERROR("[report] preview failed: {}", base::QuoteText(preview.error().message()));
      ReplyErrorText(c, 500, preview.error().message());
      return;
    }
    c.JsonReply(200, service::ToJson(*preview));
  };
}

http::HandlerFunc ReportMonths() {
  return [](http::Ctx& c) {
    // Starts as an array so that an empty list is sent as [] and not as null.
    base::Json months = base::Json::array();
    for (auto& m : service::MonthlyReportMonths()) months.push_back(std::move(m));
    // The current month is asked for separately, so it is there even when the list is empty.
    c.JsonReply(
        200, base::Json{{"current", service::CurrentReportMonth()}, {"months", std::move(months)}});
  };
}

}  // namespace tolv::controller
