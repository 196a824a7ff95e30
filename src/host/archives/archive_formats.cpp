#include "host/archives/archive_formats.h"

#include <algorithm>
#include <cctype>

#include "host/archives/hfe.h"
#include "host/archives/mfi.h"
#include "host/archives/scp.h"
#include "host/archives/teledisk.h"

namespace mirrox::host::archives {

namespace {

Result<> WriteImageDisk(const disk::Image& image, const SaveContext& context, const ByteSink& out) {
  disk::Image headed = image;
  headed.comment = imagedisk::Header(context.now, context.comment);
  return imagedisk::Serialise(headed, out);
}

Result<> WriteHfe(const disk::Image& image, const SaveContext& context, const ByteSink& out) {
  const Result<std::vector<uint8_t>> bytes =
      hfe::Serialise(image, hfe::TimingOf(image, context.driveType));
  if (!bytes) return bytes.Failed();
  out(*bytes);
  return {};
}

Result<> HfeWriteAllowed(std::span<const uint8_t> bytes) {
  if (hfe::WriteAllowed(bytes)) return {};
  return Failure{"the HFE file's header does not allow writing"};
}

Result<> WriteScp(const disk::Image& image, const SaveContext& context, const ByteSink& out) {
  return scp::Write(image, context.driveType, out);
}

Result<> WriteMfi(const disk::Image& image, const SaveContext& context, const ByteSink& out) {
  return mfi::Write(image, context.driveType, out);
}

constexpr std::string_view kNoMagic;
constexpr std::string_view kNoSuffix;

// Asked in order: the first row whose magic starts the file takes it.
const std::array<ArchiveFormat, 15> kArchiveFormats = {{
    {"ImageDisk",
     "an ImageDisk file",
     {imagedisk::kSignature, kNoMagic},
     ".imd",
     imagedisk::Parse,
     WriteImageDisk,
     imagedisk::CanHold,
     nullptr,
     true,
     nullptr},
    {"TeleDisk",
     "a TeleDisk file",
     {"TD", "td"},
     ".td0",
     teledisk::Parse,
     nullptr,
     nullptr,
     nullptr,
     true,
     nullptr},
    {"HFE",
     "an HFE file",
     {hfe::kSignature, kNoMagic},
     ".hfe",
     hfe::Parse,
     WriteHfe,
     hfe::CanHold,
     HfeWriteAllowed,
     true,
     nullptr},
    {"SCP",
     "an SCP flux image",
     {scp::kSignature, kNoMagic},
     ".scp",
     nullptr,
     WriteScp,
     scp::CanHold,
     nullptr,
     true,
     scp::Read},
    {"MFI",
     "an MFI flux image",
     {mfi::kSignature, mfi::kFirstSignature},
     ".mfi",
     nullptr,
     WriteMfi,
     mfi::CanHold,
     nullptr,
     true,
     mfi::Read},
    {"86F",
     "an 86F bitstream image",
     {"86BF", kNoMagic},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
    {"HFE version 3",
     "an HFE version 3 file",
     {"HXCHFEV3", kNoMagic},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
    {"HxC MFM",
     "an HxC MFM image",
     {"HXCMFM", kNoMagic},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
    {"CPC DSK",
     "a CPC DSK image",
     {"MV - CPC", kNoMagic},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
    {"extended CPC DSK",
     "an extended CPC DSK image",
     {"EXTENDED CPC DSK", kNoMagic},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
    {"IPF",
     "an IPF image",
     {"CAPS", kNoMagic},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
    {"WOZ",
     "a WOZ image",
     {"WOZ1", "WOZ2"},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
    {"CopyQM",
     "a CopyQM image",
     {"CQ\x14", kNoMagic},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
    {"gzip",
     "a gzip-compressed file",
     {"\x1F\x8B", kNoMagic},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
    {"ZIP",
     "a ZIP archive",
     {"PK\x03\x04", kNoMagic},
     kNoSuffix,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr},
}};

bool Starts(std::span<const uint8_t> start, std::string_view magic) {
  return !magic.empty() && start.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), start.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

bool EndsIn(std::string_view path, std::string_view suffix) {
  return !suffix.empty() && path.size() >= suffix.size() &&
         std::equal(
             suffix.begin(), suffix.end(), path.end() - static_cast<std::ptrdiff_t>(suffix.size()),
             [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// "A, B or C" of the rows that pass.
template <class Pass, class Name>
std::string Listed(Pass pass, Name name, const char* last_joint) {
  std::vector<std::string> names;
  for (const ArchiveFormat& format : kArchiveFormats) {
    if (pass(format)) names.push_back(name(format));
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? last_joint : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace

std::string ArchiveFormat::Files() const {
  return std::string(name) + " files";
}

const ArchiveFormat* FormatOfStart(std::span<const uint8_t> start) {
  for (const ArchiveFormat& format : kArchiveFormats) {
    if (Starts(start, format.magic[0]) || Starts(start, format.magic[1])) return &format;
  }
  return nullptr;
}

const ArchiveFormat* FormatNamed(std::string_view path) {
  for (const ArchiveFormat& format : kArchiveFormats) {
    if (EndsIn(path, format.suffix)) return &format;
  }
  return nullptr;
}

std::string FormatsRead() {
  return Listed([](const ArchiveFormat& f) { return f.Read(); },
                [](const ArchiveFormat& f) { return std::string(f.name); }, " or ");
}

std::string SuffixesWritten() {
  return Listed([](const ArchiveFormat& f) { return f.Written(); },
                [](const ArchiveFormat& f) { return std::string(f.suffix); }, ", ");
}

}  // namespace mirrox::host::archives
