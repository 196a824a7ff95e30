#pragma once
// The run told in lines, one per copy ("copied A: src.img -> B: copy.img
// (1440 KB, verified, compared)"), then the error and where, or how many
// sectors a rescue recovered: what standard error gets at the end of a run,
// without the "mirrox: " in front, and what the picture shows at its foot.

#include <string>
#include <vector>

#include "host/report/run_record.h"

namespace mirrox::host {

std::vector<std::string> SummaryLines(const RunRecord& run);
// The lines of one cycle alone, and of the run's error when the run failed.
std::vector<std::string> CycleSummary(const RunRecord& run, const CycleRecord& cycle);

}  // namespace mirrox::host
