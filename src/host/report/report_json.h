#pragma once
// The run record as the JSON document of --report; doc/report.schema.json
// describes it, and its "schema" field names the version of that description.

#include <string>

#include "host/base/result.h"
#include "host/files/byte_sink.h"
#include "host/report/run_record.h"

namespace mirrox::host {

inline constexpr int kReportSchema = 1;

// The document, to `out` a piece at a time: a diskette of thousands of files
// never stands whole in memory.
void WriteReportJson(const RunRecord& run, const ByteSink& out);
std::string ReportJson(const RunRecord& run);

}  // namespace mirrox::host
