#include "host/archives/flux_image.h"

#include <algorithm>

#include "host/codec/cells.h"
#include "host/codec/flux_rate.h"
#include "host/codec/ibm_encoder.h"
#include "host/codec/track_reader.h"

namespace mirrox::host::flux_image {

namespace {

// Every recording a PC drive makes of a format it holds, once each: the
// rates a flux image of a PC diskette can be in.
std::vector<disk::Recording> PcRecordings() {
  std::vector<disk::Recording> recordings;
  for (const platform::DisketteFormat& format : platform::kDisketteFormats) {
    for (const platform::DriveTypeRow& drive : platform::kDriveTypes) {
      if (!format.HeldBy(drive.type)) continue;
      const disk::Recording recording{platform::DataRateIn(format, drive.type), true,
                                      platform::RpmIn(format, drive.type)};
      if (std::find(recordings.begin(), recordings.end(), recording) == recordings.end()) {
        recordings.push_back(recording);
      }
    }
  }
  return recordings;
}

}  // namespace

std::string SideName(uint8_t cylinder, uint8_t head) {
  return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}

SideDecoder::SideDecoder(uint16_t drive_rpm, bool rescue) : driveRpm_(drive_rpm), rescue_(rescue) {}

disk::Track SideDecoder::Decode(const disk::FluxStream& stream, uint8_t cylinder, uint8_t head) {
  static const std::vector<disk::Recording> kRecordings = PcRecordings();
  disk::Track track{cylinder, head, {}, {}};
  if (stream.intervals.empty()) return track;
  std::vector<disk::Recording> tries = codec::NearestRecordings(stream, driveRpm_, kRecordings);
  tries.resize(1);
  if (last_ && *last_ != tries.front()) tries.push_back(*last_);
  for (const disk::Recording& recording : tries) {
    track = codec::ReadTrack(stream, cylinder, head, {recording, driveRpm_, rescue_});
    if (track.sectors.empty()) continue;
    disk::KeepOneSize(track);
    last_ = recording;
    return track;
  }
  return {cylinder, head, {}, {}};
}

Result<> IbmCylinderZero(const disk::Image& image) {
  const bool marks = std::any_of(image.tracks.begin(), image.tracks.end(), [](const auto& track) {
    return track.cylinder == 0 && !track.sectors.empty();
  });
  if (marks) return {};
  return Failure{"no IBM address marks on cylinder 0: the flux is of no PC diskette"};
}

Result<> CanHold(const disk::Track& track, const char* a_file) {
  if (track.recording.mfm) return {};
  return Failure{std::string("an FM track cannot be kept in ") + a_file};
}

Result<disk::FluxStream> RevolutionOf(const disk::Track& track, const archives::TrackTiming& timing,
                                      uint32_t sample_hz) {
  const Result<codec::Cells> cells =
      codec::EncodeCells(track, {timing.TrackBytes(), timing.gapAfterData});
  if (!cells) return cells.Failed();
  disk::FluxStream stream =
      codec::FluxOfCells(*cells, {sample_hz, codec::CellNs(timing.Recording(), timing.rpm), 0});
  // The side's whole bytes fall short of a turn by a part of one: the index
  // comes round a little after them, as the drive turns.
  constexpr uint64_t kSecondsPerMinute = 60;
  stream.indexTicks.back() =
      std::max(stream.indexTicks.back(), uint64_t{sample_hz} * kSecondsPerMinute / timing.rpm);
  return stream;
}

}  // namespace mirrox::host::flux_image
