#pragma once
// GNU ddrescue's mapfile: comment lines, a status line (current position,
// status and pass), then one line per block: position, size and its status
// (+ finished, - bad, * non-trimmed, / non-scraped, ? non-tried), in hexadecimal
// or decimal. Bytes in, bytes out: no files here.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"

namespace mirrox::host::rescue_map {

// The 512-byte sectors, numbered from 0, that the map's blocks leave short of
// finished, and of those the ones a block not tried touches.
struct Unfinished {
  std::set<uint32_t> sectors;
  std::set<uint32_t> notTried;
};

// Those of a map of an image of `image_bytes`: its blocks must cover it
// exactly, in order. What is wrong reads "line N: ...".
Result<Unfinished> Parse(std::string_view text, uint64_t image_bytes);
// The map of an image of `image_bytes` whose `bad` sectors are - and the rest +.
std::string Serialise(uint64_t image_bytes, const std::set<uint32_t>& bad,
                      std::string_view written_by);

}  // namespace mirrox::host::rescue_map
