#pragma once
// The record of one run as the host kept it: what was asked, what each copy
// cycle read and wrote, and how the run ended. Filled by the run, written
// out as the report, drawn as the picture, told in the summary lines.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/base/result.h"
#include "host/fat/listing.h"
#include "platform/medium.h"
#include "shared/records.h"

namespace mirrox::host {

// What became of one sector of the source: the one state of every sector.
using SectorState = platform::SectorOutcome;
// The report's and the picture's name for it: "good", "bad-data", ...
const char* NameOf(SectorState state);

// The source's format as the program recognised it, and its media byte.
struct RecognisedFormat {
  DiskGeometry geometry;
  uint8_t mediaByte = 0;
};

// The track store's figures of one copy, as the statistics count them.
struct StoreFigures {
  uint32_t fromMemory = 0;  // track images fetched from each tier
  uint32_t fromEms = 0;
  uint32_t fromFile = 0;
  uint32_t trackBytes = 0;
  int32_t readSeconds = 0;
  int32_t writeSeconds = 0;
};

// A medium in a drive: the drive's letter, the kind of medium, its path.
struct DriveMedium {
  char drive = 'A';
  std::string kind;
  std::string path;
};

// What a target the run was given holds at the end: the whole copy; nothing,
// the file this run made for it removed; part of a copy; nothing of this
// run's, refused as the program found it; or it was never put in a drive.
enum class TargetState : uint8_t { kComplete, kRemoved, kIncomplete, kRefused, kUntouched };

struct TargetRecord {
  DriveMedium medium;
  bool formatted = false;
  bool verified = false;
  bool compared = false;
  bool written = false;      // the write pass (and the compare asked for) ended
  bool unsaved = false;      // what was written did not all reach storage
  bool differences = false;  // its compare found differences
  TargetState state = TargetState::kIncomplete;
  std::optional<std::string> reason;       // why it is not complete
  std::optional<std::string> sha256;       // of the file as it lies on disk
  std::optional<std::string> imageSha256;  // of the diskette image written to it
  StoreFigures figures;
};

// A sector the rescue did not read good at the first attempt.
struct RescuedSector {
  uint8_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 0;
  SectorState state = SectorState::kGood;
  uint16_t attempts = 0;
  uint16_t reading = 0;  // which reading of the source gave the bytes kept, from 1; 0: none
  // Which revolution of that reading's flux gave them, from 1; 0: not read from flux.
  uint16_t revolution = 0;
};

struct CycleRecord {
  DriveMedium source;
  std::optional<RecognisedFormat> format;
  std::optional<std::string> label;   // as DOS shows it
  std::optional<std::string> serial;  // "1A2B-3C4D"
  std::optional<std::string> sha256;  // of the image as read, when the read pass ended
  std::vector<SectorState> sectors;   // track, head, sector order
  // The track sides whose read failed and that nothing read further (no
  // --rescue): the picture shows each as one failed side.
  std::vector<std::pair<uint8_t, uint8_t>> failedSides;
  // The sectors a --source-map marks as never tried, by index.
  std::set<uint32_t> notTried;
  // The reading that gave each sector's bytes, from 1 (0: none), and the
  // images the readings were of, the first included.
  std::vector<uint16_t> readingOf;
  std::vector<std::string> readingPaths;
  std::optional<std::vector<RescuedSector>> rescue;  // under --rescue
  uint16_t readings = 0;
  // The files of the source as read, once its read has ended (or the run
  // ended in it); none when no one asked for them.
  std::optional<Result<fat::Listing>> files;
  std::vector<TargetRecord> targets;
};

struct RunError {
  std::string text;
  std::optional<char> drive;  // where the last diskette transfer failed
  std::optional<uint8_t> cylinder;
  std::optional<uint8_t> head;
};

struct RunRecord {
  std::string version;
  std::vector<std::string> arguments;  // the host command line after the program's name
  std::string dosCommandLine;
  std::string started;  // ISO 8601, UTC
  std::string ended;
  int exitStatus = 0;
  std::optional<RunError> error;
  std::vector<CycleRecord> cycles;
};

// A time as ISO 8601 in UTC: "2026-12-22T13:05:07Z".
std::string IsoUtc(int64_t seconds_since_epoch);

}  // namespace mirrox::host
