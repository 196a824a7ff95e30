#pragma once
// The host command line: options for the emulated PC, then the DOS command tail.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/media/flux_board.h"
#include "platform/formats.h"

namespace mirrox::host {

struct DriveStack {
  std::vector<std::string> images;  // the diskettes, in the order they go in
  uint8_t type = platform::k1440;
  bool typeGiven = false;             // by --drive-type, over a floppy driver's own
  std::vector<std::string> readings;  // --readings: further readings of a source
};

struct HostOptions {
  std::map<char, DriveStack> drives;  // diskette drives by letter
  std::map<char, std::string> fixed;  // fixed drives over host directories
  uint16_t emsPages = 64;             // 1024 KB
  uint32_t heapBytes = 576 * 1024;
  uint8_t dosMajor = 6;
  uint8_t dosMinor = 22;
  uint8_t verify = 0;
  bool timingReal = false;            // image drives keep a real drive's time
  FluxBus fluxBus = FluxBus::kIbmPc;  // the cable of a flux board's drives
  std::string report;                 // --report: the run's JSON record; empty: none
  std::string picture;                // --picture: an SVG or PNG of the source as read; empty: none
  std::string dfxml;                  // --dfxml: the source's files as DFXML; empty: none
  std::string manifest;     // --manifest: sha256sum lines of the source's files; empty: none
  uint16_t codePage = 437;  // --code-page: of the names on the diskettes
  bool batch = false;
  bool rescue = false;                            // read past damage
  uint8_t rescueRereads = 8;                      // more reads of each bad sector
  std::string mapFile;                            // the ddrescue mapfile of raw image targets
  std::map<std::string, std::string> sourceMaps;  // raw source image -> its mapfile
  bool quiet = false;  // a log's output: progress lines in their last state, no bell
  // Copy cycles a batch run makes at real drives: 1, N by --repeat=N, 0 (until
  // it is ended) by --repeat; image stacks end when used up.
  uint32_t repeat = 1;
  bool repeatGiven = false;
  bool help = false;
  bool version = false;
  std::string commandTail;
  std::vector<std::string> dosWords;  // the command line's words as given; none for "copy"
};

// The options, or one line naming what is wrong with them. The short form
// "copy SRC DST [DST...] [SWITCHES]" is "--drive A=SRC --drive B=DST[,DST...]
// --batch A: B: [SWITCHES]", with /M+ where there are several targets.
Result<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments);

// Whether a word reads as DOS switches ("/V", "/C+", "/A5", "/V/C-", "/B",
// "/BD:\COPY.BUF"), not as a path such as /tmp/src.img.
bool IsDosSwitch(std::string_view word);

// For a command line with file names where the program takes drive letters
// ("mirrox my.img copy.img"): how to say it; empty where it has none.
std::string FileNamesAdvice(const std::vector<std::string>& words);

extern const char* const kHostHelp;

}  // namespace mirrox::host
