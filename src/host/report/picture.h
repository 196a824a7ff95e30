#pragma once
// The picture of a source diskette as read, an SVG: a grid of cylinders
// across and sectors down, a band per head, each sector a cell coloured and
// patterned by its outcome, with a legend, the format and label as its
// title and the summary lines at its foot.

#include <string>
#include <vector>

#include "host/report/run_record.h"

namespace mirrox::host {

// The fill a sector of that outcome has: a colour, or the pattern of
// "url(#name)", told apart by lightness and pattern, not by hue alone.
std::string FillOf(SectorState state);

std::string PictureSvg(const CycleRecord& cycle, const std::vector<std::string>& summary);

}  // namespace mirrox::host
