#pragma once
// The run told in lines, one per copy ("copied A: src.img -> B: copy.img
// (1440 KB, verified, compared)"), then the error and where, or how many
// sectors a rescue recovered: what standard error gets at the end of a run,
// without the "mirrox: " in front, and what the picture shows at its foot.

#include <functional>
#include <string>
#include <vector>

#include "host/report/run_record.h"

namespace mirrox::host {

std::vector<std::string> SummaryLines(const RunRecord& run);
// The lines of one cycle's copies, and what a rescue recovered: each to
// `tell` as it is made, or all of them.
void TellCopyLines(const CycleRecord& cycle, const std::function<void(const std::string&)>& tell);
std::vector<std::string> CopyLines(const CycleRecord& cycle);
// Those of one cycle and, when it is the run's last, the run's error.
std::vector<std::string> CycleSummary(const RunRecord& run, const CycleRecord& cycle);
// The error and where: "Sector not found (Cylinder: 5, Head: 0)".
std::string ErrorLine(const RunError& error);

}  // namespace mirrox::host
