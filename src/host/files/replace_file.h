#pragma once
// A file written anew as a whole: the old file or the new one, never half of
// each; what a run killed in the middle of it can leave beside the file, the
// next save to that name removes.
//
// The rule for links, the same for every kind of diskette file: a symbolic
// link is followed to the file it names (made there when it is missing), and
// that file is replaced; a file with several hard links is refused, as a new
// file under one of its names would leave the old diskette under the others.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host/base/result.h"
#include "host/files/byte_sink.h"
#include "host/files/file_place.h"

namespace mirrox::host {

// The path that `path` names once its symbolic links are followed, at every
// level; the file there need not exist, its directory must.
Result<std::string> FollowLinks(const std::string& path);

// Whether the file at `path` (links followed) may be written as a diskette,
// in place or replaced whole; it fails for a file with several names, or one
// that is no regular file.
Result<> CheckReplaceable(const std::string& path);

// Writes `bytes` as the new content of the file `path` names: into an
// unnamed file in its directory (O_TMPFILE, where the file system offers it;
// else a hidden temporary file beside it, ".NAME.mirrox.XXXXXX"), flushed to disk,
// given the old file's owner, group and permission bits (never set-user-ID or
// set-group-ID), then put in the old file's place by rename and the directory
// flushed. `abandon`, asked just before the rename, keeps the old file when it
// says so. The temporary file is locked while the run lives; a hidden one
// that a killed run left beside the name (of this user and locked by no one)
// is removed first.
Result<> ReplaceFile(const std::string& path, std::span<const uint8_t> bytes,
                     const std::function<bool()>& abandon = {});
// The same for content that `produce` puts into the sink it is given, front
// to back, so that no one holds all of it: the pieces are gathered and
// written in large blocks. A failure of `produce` keeps the old file.
Result<> ReplaceFile(const std::string& path,
                     const std::function<Result<>(const ByteSink&)>& produce,
                     const std::function<bool()>& abandon = {});
// The same for the file at `place`, through its directory as it was held;
// `may_replace` is asked before anything is written and, over an old file,
// again just before the rename: its failure keeps the old file and is the
// reason.
Result<> ReplaceFileAt(const FilePlace& place,
                       const std::function<Result<>(const ByteSink&)>& produce,
                       const std::function<bool()>& abandon,
                       const std::function<Result<>()>& may_replace);

}  // namespace mirrox::host
