#pragma once
// The listing in the run report: a cycle's "file_system" (the FAT's figures,
// or why there is none) and "files" (null where there is no file system),
// as doc/report.schema.json describes them.

#include <nlohmann/json.hpp>

#include "host/base/result.h"
#include "host/fat/listing.h"
#include "host/files/byte_sink.h"

namespace mirrox::host::fat {

nlohmann::ordered_json FileSystemJson(const Result<Listing>& listing);
nlohmann::ordered_json FilesJson(const Result<Listing>& listing);
nlohmann::ordered_json FileJson(const Listing& listing, const FileEntry& file);
// The "files" array as the text dump(2) makes of it `depth` levels into a
// document, a file at a time: thousands of files never stand at once as
// JSON values (some 3.6 KB each) nor, given a sink to a file, as text.
void WriteFilesJson(const Result<Listing>& listing, int depth, const ByteSink& sink);

}  // namespace mirrox::host::fat
