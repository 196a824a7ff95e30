#pragma once
// The listing in the run report: a cycle's "file_system" (the FAT's figures,
// or why there is none) and "files" (null where there is no file system),
// as doc/report.schema.json describes them.

#include <nlohmann/json.hpp>

#include "host/base/result.h"
#include "host/fat/listing.h"

namespace mirrox::host::fat {

nlohmann::ordered_json FileSystemJson(const Result<Listing>& listing);
nlohmann::ordered_json FilesJson(const Result<Listing>& listing);
nlohmann::ordered_json FileJson(const Listing& listing, const FileEntry& file);

}  // namespace mirrox::host::fat
