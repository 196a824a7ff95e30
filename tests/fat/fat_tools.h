#pragma once
// The outside tools the listing of a diskette's files is proved against:
// images laid out by mkfs.fat and mformat and filled by mtools, and fiwalk's
// DFXML of them, read back with libxml2.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/images.h"

namespace mirrox::testing {

// A shell command's exit status, run by bash; its output goes to `output`
// where one is named, else nowhere.
int Shell(const std::string& command, const std::string& output = "/dev/null");

// What every script is run with: the image as $IMG, mtools' names in code
// page 437, UTF-8 host names, the clock in UTC.
std::string ToolEnvironment(const std::string& directory, const std::string& image);

// The files of the standard scenario: nested directories, long names, names
// with code-page letters, an empty file, a fragmented file, deleted files.
extern const char* const kScenarioScript;

// The image a scenario makes in `directory`.
std::string ImagePath(const std::string& directory);
// An image made by `make` and filled by `script` (commands on $IMG), in
// `directory`; its path, or empty where a tool failed.
std::string ScriptedImage(const std::string& directory, const std::string& make,
                          const std::string& script);

std::vector<uint8_t> FileBytes(const std::string& path);
std::string FileText(const std::string& path);

struct FiwalkRun {
  uint64_t fileOffset = 0;
  uint64_t imageOffset = 0;
  uint64_t length = 0;
  bool operator==(const FiwalkRun&) const = default;
};

struct FiwalkFile {
  std::string filename;
  std::string nameType;
  uint64_t size = 0;
  bool allocated = false;
  std::string mtime, atime, crtime;  // empty where fiwalk gives none
  std::string md5, sha1;
  std::vector<FiwalkRun> runs;
};

struct FiwalkVolume {
  std::string ftype;
  uint64_t blockCount = 0;
  std::vector<FiwalkFile> files;
};

// fiwalk's listing of an image, run with TZ=UTC; the files as it lists them,
// without its virtual files ($MBR, $FAT1, ...), the . and .. entries and the
// volume label's entry. None where fiwalk failed.
std::optional<FiwalkVolume> Fiwalk(const std::string& image);

// Whether fiwalk's name of a file is ours: it shows each character outside
// ASCII of an 8.3 name as '^'.
bool SameName(const std::string& fiwalk, const std::string& ours);

}  // namespace mirrox::testing
