#pragma once
// The picture of a source diskette as read, an SVG: a grid of cylinders
// across and sectors down, a band per head, each sector a cell coloured and
// patterned by its outcome, with a legend, the format and label as its
// title and the summary lines at its foot.

#include <string>
#include <vector>

#include "host/report/run_record.h"

namespace mirrox::host {

// What a cell shows: a sector's outcome, or what the outcomes do not say: a
// track side whose read failed with nothing read further (one failed side,
// not so many bad sectors), or a sector a source map marks never tried.
enum class CellKind : uint8_t {
  kGood,
  kBadData,
  kDeleted,
  kDeletedBadData,
  kNotFound,
  kNotRead,
  kFailedSide,
  kNotTried,
};
CellKind CellKindOf(SectorState state);
// The class every picture gives such a cell: "bad-data", "failed-side", ...
const char* ClassOf(CellKind kind);
// Its fill: a colour, or the pattern of "url(#class)", told apart by
// lightness and pattern, not by hue alone; the same in every picture.
std::string FillOf(CellKind kind);

std::string PictureSvg(const CycleRecord& cycle, const std::vector<std::string>& summary);

}  // namespace mirrox::host
