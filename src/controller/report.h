// Handlers of the monthly report: the report of a month, its preview for the home page and the
// months the picker offers.
#pragma once

#include "http/http.h"

namespace tolv::controller {

// GET /api/report/monthly?month=&refresh=: the month's report (blank month: the current one),
// built and stored when there is none or `refresh` is exactly "1"; within 190 seconds. A
// failure is 500 with the error's own text.
http::HandlerFunc MonthlyReport();
// GET /api/report/preview?month=: the report card's preview within 20 seconds; it never
// stores a report.
http::HandlerFunc MonthlyReportPreview();
// GET /api/report/months: {months, current}.
http::HandlerFunc ReportMonths();

}  // namespace tolv::controller
