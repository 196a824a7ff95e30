#include "host/fat/files_json.h"

#include "host/fat/times.h"
#include "host/files/hashes.h"

namespace mirrox::host::fat {

namespace {

using json = nlohmann::ordered_json;

struct AttributeName {
  uint8_t bit;
  const char* name;
};
// The directory and label bits are the entry's type, not listed here.
constexpr AttributeName kAttributeNames[] = {{attribute::kReadOnly, "read-only"},
                                             {attribute::kHidden, "hidden"},
                                             {attribute::kSystem, "system"},
                                             {attribute::kArchive, "archive"}};

json OrNull(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json TimeJson(const std::optional<Timestamp>& time) {
  return time ? json(IsoText(*time)) : json(nullptr);
}

json LostJson(const std::vector<LostRange>& lost) {
  json ranges = json::array();
  for (const LostRange& range : lost) {
    ranges.push_back({{"offset", range.offset},
                      {"length", range.length},
                      {"cylinder", range.address.cylinder},
                      {"head", range.address.head},
                      {"sector", range.address.sector},
                      {"status", StateName(range.state)}});
  }
  return ranges;
}

}  // namespace

json FileJson(const Listing& listing, const FileEntry& file) {
  json attributes = json::array();
  for (const AttributeName& a : kAttributeNames) {
    if ((file.attributes & a.bit) != 0) attributes.push_back(a.name);
  }
  json runs = json::array();
  for (const ByteRun& run : file.runs) {
    runs.push_back({{"file_offset", run.fileOffset},
                    {"image_offset", run.imageOffset},
                    {"length", run.length}});
  }
  const std::optional<Timestamp> accessed = AccessDate(file.times);
  const auto hex = [&](auto member) {
    return file.digests ? json(HexOf((*file.digests).*member)) : json(nullptr);
  };
  return {{"path", file.path},
          {"dos_path", listing.DosPathOf(file)},
          {"short_name", file.shortName},
          {"long_name", file.longName.empty() ? json(nullptr) : json(file.longName)},
          {"type", file.directory ? "directory" : "file"},
          {"allocated", !file.deleted},
          {"size", file.size},
          {"attributes", attributes},
          {"attribute_byte", file.attributes},
          {"written", TimeJson(WriteTime(file.times))},
          {"created", TimeJson(CreationTime(file.times))},
          {"accessed", accessed ? json(IsoText(*accessed).substr(0, 10)) : json(nullptr)},
          {"first_cluster", file.firstCluster},
          {"clusters", file.clusters},
          {"byte_runs", runs},
          {"read_bytes", file.readBytes},
          {"md5", hex(&Digests::md5)},
          {"sha1", hex(&Digests::sha1)},
          {"sha256", hex(&Digests::sha256)},
          {"damaged", !file.lost.empty()},
          {"lost_bytes", LostBytes(file.lost)},
          {"lost", LostJson(file.lost)},
          {"problems", file.problems}};
}

json FilesJson(const Result<Listing>& listing) {
  if (!listing) return nullptr;
  json files = json::array();
  for (const FileEntry& file : listing->files) files.push_back(FileJson(*listing, file));
  return files;
}

void WriteFilesJson(const Result<Listing>& listing, int depth, const ByteSink& sink) {
  constexpr int kIndent = 2;
  const auto put = [&](const std::string& text) {
    sink({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  };
  if (!listing || listing->files.empty()) return put(FilesJson(listing).dump(kIndent));
  const std::string inner = "\n" + std::string(static_cast<size_t>((depth + 1) * kIndent), ' ');
  std::string text = "[";
  for (const FileEntry& file : listing->files) {
    if (&file != &listing->files.front()) text += ",";
    text += inner;
    const std::string dumped = FileJson(*listing, file).dump(kIndent);
    for (const char c : dumped) {
      if (c == '\n') {
        text += inner;
      } else {
        text += c;
      }
    }
    put(text);
    text.clear();
  }
  put("\n" + std::string(static_cast<size_t>(depth * kIndent), ' ') + "]");
}

json FileSystemJson(const Result<Listing>& listing) {
  if (!listing) return {{"type", nullptr}, {"reason", listing.Reason()}};
  const Volume& v = listing->volume;
  json areas = json::array();
  for (const Area& area : listing->areas) {
    areas.push_back({{"name", area.name},
                     {"first_sector", area.firstSector},
                     {"sectors", area.sectors},
                     {"lost_bytes", LostBytes(area.lost)},
                     {"lost", LostJson(area.lost)}});
  }
  return {{"type", v.type == FatType::kFat12 ? "FAT12" : "FAT16"},
          {"reason", nullptr},
          {"code_page", static_cast<uint16_t>(listing->codePage)},
          {"oem_name", v.oemName},
          {"bytes_per_sector", v.bytesPerSector},
          {"sectors_per_cluster", v.sectorsPerCluster},
          {"reserved_sectors", v.reservedSectors},
          {"fats", v.fats},
          {"root_entries", v.rootEntries},
          {"total_sectors", v.totalSectors},
          {"media_byte", v.mediaByte},
          {"sectors_per_fat", v.sectorsPerFat},
          {"sectors_per_track", v.sectorsPerTrack},
          {"heads", v.heads},
          {"hidden_sectors", v.hiddenSectors},
          {"clusters", v.clusters},
          {"serial", v.serial ? json(SerialText(*v.serial)) : json(nullptr)},
          {"boot_label", OrNull(v.bootLabel)},
          {"file_system_name", OrNull(v.fileSystemName)},
          {"volume_label", OrNull(listing->label)},
          {"areas", areas},
          {"problems", listing->problems}};
}

}  // namespace mirrox::host::fat
