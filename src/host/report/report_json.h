#pragma once
// The run record as the JSON document of --report; doc/report.schema.json
// describes it, and its "schema" field names the version of that description.

#include <string>

#include "host/report/run_record.h"

namespace mirrox::host {

inline constexpr int kReportSchema = 1;

std::string ReportJson(const RunRecord& run);

}  // namespace mirrox::host
