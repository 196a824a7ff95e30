#pragma once
// The archive fuzzers' last step: the bytes that parsed, put in a file and
// mounted, answer every track side the parse found.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/archives/imagedisk.h"
#include "host/media/archive_medium.h"

namespace mirrox::fuzz {

// `extension` names the file's format to the medium; `check` looks at the
// mounted medium before its tracks are read.
inline void MountAndReadEveryTrack(const uint8_t* data, size_t size, const char* extension,
                                   uint8_t drive_type, const host::disk::Image& parsed,
                                   const std::function<void(host::ArchiveMedium&)>& check = {}) {
  static const std::string path =
      "/tmp/mirrox-fuzz-" + std::to_string(::getpid()) + "." + extension;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  {
    host::ArchiveMedium medium(path, drive_type, [](const std::string&) { std::abort(); });
    if (check) check(medium);
    std::vector<uint8_t> buffer(255 * 512);
    for (const host::disk::Track& track : parsed.tracks) {
      const auto count = static_cast<uint8_t>(track.sectors.size());
      const uint8_t first = track.sectors.empty() ? 1 : track.sectors.front().id.record;
      medium.Read(track.cylinder, track.head, first, count, buffer.data());
      medium.Read(track.cylinder, track.head, 1, count, buffer.data());
      medium.Verify(track.cylinder, track.head, first, count);
      medium.Verify(track.cylinder, track.head, 1, count);
      medium.TrackRecording(track.cylinder, track.head);
    }
  }
  ::unlink(path.c_str());
}

}  // namespace mirrox::fuzz
