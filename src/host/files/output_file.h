#pragma once
// A file the run writes for the user at its end (the report, the picture, a
// map, a file listing): a regular file is made or replaced whole (ReplaceFile);
// a stream is written in place, never renamed over: one of the run's own
// descriptors, however it is named (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
// or the very file standard output or error go to), a character device or a
// FIFO.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host/base/result.h"
#include "host/files/byte_sink.h"

namespace mirrox::host {

struct OutputPlace {
  enum class Kind : uint8_t { kFile, kDescriptor, kDevice };
  Kind kind = Kind::kFile;
  int fd = -1;       // a descriptor of the run's, for kDescriptor
  std::string path;  // the file or device, links followed
};

// Where `path` writes to.
Result<OutputPlace> PlaceOf(const std::string& path);
// Why the run could not write there, asked before anything is written: a
// missing directory, one the run may not write in (a read-only file system),
// a file that may not be replaced, a descriptor not open for writing.
Result<> CheckOutput(const std::string& path);
// Writes the bytes there: in place for a stream, atomically for a file.
Result<> WriteOutput(const std::string& path, std::span<const uint8_t> bytes);
// The same for content that `produce` puts into the sink it is given, front
// to back, so that no one holds all of it.
Result<> WriteOutput(const std::string& path,
                     const std::function<Result<>(const ByteSink&)>& produce);
// For a file that could not be written: the old one is no longer left to
// claim what this run did not; gives whether it is gone. A stream is left.
bool RemoveStaleOutput(const std::string& path);

}  // namespace mirrox::host
