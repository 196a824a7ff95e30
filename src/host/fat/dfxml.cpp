#include "host/fat/dfxml.h"

#include <dlfcn.h>
#include <libxml/xmlwriter.h>

#include <memory>

#include "host/fat/times.h"
#include "host/files/hashes.h"

namespace mirrox::host::fat {

namespace {

constexpr const char* kDfxmlVersion = "1.1.1";
constexpr const char* kDublinCore = "http://purl.org/dc/elements/1.1/";
constexpr const char* kOwnPrefix = "mirrox";
constexpr const char* kWritePrecision = "2";       // seconds
constexpr const char* kAccessPrecision = "86400";  // a day
constexpr char32_t kReplacement = 0xFFFD;

// Text as XML 1.0 may hold it: what is not UTF-8, and the control codes
// it refuses, become U+FFFD.
std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t length = lead < 0x80         ? 1
                          : lead >> 5 == 0x6  ? 2
                          : lead >> 4 == 0xE  ? 3
                          : lead >> 3 == 0x1E ? 4
                                              : 0;
    char32_t code = length == 0 ? kReplacement : length == 1 ? lead : lead & (0x7F >> length);
    bool whole = length != 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      whole = next >> 6 == 0x2;
      code = code << 6 | (next & 0x3F);
    }
    const bool allowed = code == '\t' || code == '\n' || code == '\r' ||
                         (code >= 0x20 && code < 0xD800) || (code >= 0xE000 && code < 0xFFFE) ||
                         (code >= 0x10000 && code <= 0x10FFFF);
    if (whole && allowed) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      AppendUtf8(out, kReplacement);
      i += whole ? length : 1;
    }
  }
  return out;
}

const xmlChar* Xml(const char* text) {
  return reinterpret_cast<const xmlChar*>(text);
}

// libxml2, loaded only when a DFXML document is made: a run without one
// does not map the library nor those it brings (ICU, the shared C++ run
// time), which would take some 2.7 MB of every run's memory and a part of
// its start.
constexpr const char* kLibrary = "libxml2.so.2";

struct Libxml {
  decltype(&xmlOutputBufferCreateIO) outputBufferCreateIO = nullptr;
  decltype(&xmlNewTextWriter) newTextWriter = nullptr;
  decltype(&xmlFreeTextWriter) freeTextWriter = nullptr;
  decltype(&xmlTextWriterSetIndent) setIndent = nullptr;
  decltype(&xmlTextWriterSetIndentString) setIndentString = nullptr;
  decltype(&xmlTextWriterStartDocument) startDocument = nullptr;
  decltype(&xmlTextWriterEndDocument) endDocument = nullptr;
  decltype(&xmlTextWriterStartElement) startElement = nullptr;
  decltype(&xmlTextWriterStartElementNS) startElementNs = nullptr;
  decltype(&xmlTextWriterEndElement) endElement = nullptr;
  decltype(&xmlTextWriterWriteAttribute) writeAttribute = nullptr;
  decltype(&xmlTextWriterWriteString) writeString = nullptr;
  decltype(&xmlTextWriterFlush) flush = nullptr;

  bool Load() {
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    return library && Bind(library, "xmlOutputBufferCreateIO", outputBufferCreateIO) &&
           Bind(library, "xmlNewTextWriter", newTextWriter) &&
           Bind(library, "xmlFreeTextWriter", freeTextWriter) &&
           Bind(library, "xmlTextWriterSetIndent", setIndent) &&
           Bind(library, "xmlTextWriterSetIndentString", setIndentString) &&
           Bind(library, "xmlTextWriterStartDocument", startDocument) &&
           Bind(library, "xmlTextWriterEndDocument", endDocument) &&
           Bind(library, "xmlTextWriterStartElement", startElement) &&
           Bind(library, "xmlTextWriterStartElementNS", startElementNs) &&
           Bind(library, "xmlTextWriterEndElement", endElement) &&
           Bind(library, "xmlTextWriterWriteAttribute", writeAttribute) &&
           Bind(library, "xmlTextWriterWriteString", writeString) &&
           Bind(library, "xmlTextWriterFlush", flush);
  }

  template <typename Function>
  static bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
  }
};

// The library's functions; null where it could not be loaded.
const Libxml* LoadedLibxml() {
  static Libxml libxml;
  static const bool loaded = libxml.Load();
  return loaded ? &libxml : nullptr;
}

// libxml2's writer, its output going to a sink as it fills; a call that
// fails marks the document failed.
class Writer {
 public:
  Writer(const Libxml& xml, const ByteSink& sink)
      : xml_(xml),
        writer_(xml.newTextWriter(
                    xml.outputBufferCreateIO(Out, nullptr, const_cast<ByteSink*>(&sink), nullptr)),
                xml.freeTextWriter) {
    ok_ = writer_ != nullptr;
    Check(ok_ ? xml_.setIndent(writer_.get(), 1) : -1);
    Check(ok_ ? xml_.setIndentString(writer_.get(), Xml("  ")) : -1);
    Check(ok_ ? xml_.startDocument(writer_.get(), "1.0", "UTF-8", nullptr) : -1);
  }

  void Start(const char* name) { Check(ok_ ? xml_.startElement(writer_.get(), Xml(name)) : -1); }
  void StartOwn(const char* name) {
    Check(ok_ ? xml_.startElementNs(writer_.get(), Xml(kOwnPrefix), Xml(name), nullptr) : -1);
  }
  void End() { Check(ok_ ? xml_.endElement(writer_.get()) : -1); }
  void Attribute(const char* name, const std::string& value) {
    Check(ok_ ? xml_.writeAttribute(writer_.get(), Xml(name), Xml(XmlText(value).c_str())) : -1);
  }
  void Attribute(const char* name, uint64_t value) { Attribute(name, std::to_string(value)); }
  void Text(const std::string& text) {
    Check(ok_ ? xml_.writeString(writer_.get(), Xml(XmlText(text).c_str())) : -1);
  }
  void Element(const char* name, const std::string& text) {
    Start(name);
    Text(text);
    End();
  }
  void Element(const char* name, uint64_t value) { Element(name, std::to_string(value)); }

  Result<> Finish() {
    Check(ok_ ? xml_.endDocument(writer_.get()) : -1);
    Check(ok_ ? xml_.flush(writer_.get()) : -1);
    if (!ok_) return Failure{"the DFXML document could not be written"};
    return {};
  }

 private:
  static int Out(void* context, const char* bytes, int length) {
    (*static_cast<const ByteSink*>(context))(
        {reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(length)});
    return length;
  }
  void Check(int result) { ok_ = ok_ && result >= 0; }

  const Libxml& xml_;
  std::unique_ptr<xmlTextWriter, decltype(&xmlFreeTextWriter)> writer_;
  bool ok_ = false;
};

void Header(Writer& w, const Provenance& p) {
  w.Start("dfxml");
  w.Attribute("xmlns", kDfxmlNamespace);
  w.Attribute("xmlns:dc", kDublinCore);
  w.Attribute((std::string("xmlns:") + kOwnPrefix).c_str(), kOwnNamespace);
  w.Attribute("version", kDfxmlVersion);
  w.Start("metadata");
  w.Element("dc:type", "Disk Image");
  w.End();
  w.Start("creator");
  w.Element("program", p.program);
  w.Element("version", p.version);
  w.Start("execution_environment");
  w.Element("command_line", p.commandLine);
  if (!p.startTime.empty()) w.Element("start_time", p.startTime);
  w.End();
  w.End();
  w.Start("source");
  w.Element("image_filename", p.source);
  w.End();
}

void Lost(Writer& w, const std::vector<LostRange>& lost) {
  if (lost.empty()) return;
  w.StartOwn("lost");
  w.Attribute("bytes", LostBytes(lost));
  for (const LostRange& range : lost) {
    w.StartOwn("range");
    w.Attribute("offset", range.offset);
    w.Attribute("length", range.length);
    w.Attribute("cylinder", range.address.cylinder);
    w.Attribute("head", range.address.head);
    w.Attribute("sector", range.address.sector);
    w.Attribute("status", StateName(range.state));
    w.End();
  }
  w.End();
}

void FatFigures(Writer& w, const Listing& listing) {
  const Volume& v = listing.volume;
  w.StartOwn("fat");
  w.Attribute("type", v.type == FatType::kFat12 ? "FAT12" : "FAT16");
  w.Attribute("oem_name", v.oemName);
  w.Attribute("sectors_per_cluster", v.sectorsPerCluster);
  w.Attribute("reserved_sectors", v.reservedSectors);
  w.Attribute("fats", v.fats);
  w.Attribute("root_entries", v.rootEntries);
  w.Attribute("sectors_per_fat", v.sectorsPerFat);
  w.Attribute("media_byte", v.mediaByte);
  w.Attribute("sectors_per_track", v.sectorsPerTrack);
  w.Attribute("heads", v.heads);
  w.Attribute("clusters", v.clusters);
  w.Attribute("code_page", static_cast<uint16_t>(listing.codePage));
  if (listing.label) w.Attribute("volume_label", *listing.label);
  if (v.serial) w.Attribute("serial", SerialText(*v.serial));
  for (const Area& area : listing.areas) {
    w.StartOwn("area");
    w.Attribute("name", area.name);
    w.Attribute("first_sector", area.firstSector);
    w.Attribute("sectors", area.sectors);
    Lost(w, area.lost);
    w.End();
  }
  for (const std::string& problem : listing.problems) {
    w.StartOwn("problem");
    w.Text(problem);
    w.End();
  }
  w.End();
}

void Time(Writer& w, const char* name, const std::optional<Timestamp>& time,
          const char* precision) {
  if (!time) return;
  w.Start(name);
  if (precision) w.Attribute("prec", precision);
  w.Text(IsoText(*time));
  w.End();
}

void FileObject(Writer& w, const Listing& listing, const FileEntry& file, size_t id) {
  w.Start("fileobject");
  w.Element("filename", file.path);
  if (!file.problems.empty()) {
    std::string problems;
    for (const std::string& problem : file.problems) {
      problems += (problems.empty() ? "" : "; ") + problem;
    }
    w.Element("error", problems);
  }
  w.Element("id", id);
  w.Element("name_type", file.directory ? "d" : "r");
  w.Element("filesize", file.size);
  w.Element(file.deleted ? "unalloc" : "alloc", 1);
  Time(w, "mtime", WriteTime(file.times), kWritePrecision);
  Time(w, "atime", AccessDate(file.times), kAccessPrecision);
  Time(w, "crtime", CreationTime(file.times), nullptr);
  w.StartOwn("entry");
  w.Attribute("dos_path", listing.DosPathOf(file));
  w.Attribute("short_name", file.shortName);
  w.Attribute("attributes", file.attributes);
  w.Attribute("first_cluster", file.firstCluster);
  w.Attribute("clusters", file.clusters);
  w.Attribute("entry_offset", file.entryOffset);
  w.End();
  Lost(w, file.lost);
  if (!file.runs.empty()) {
    w.Start("byte_runs");
    for (const ByteRun& run : file.runs) {
      w.Start("byte_run");
      w.Attribute("file_offset", run.fileOffset);
      w.Attribute("fs_offset", run.imageOffset);
      w.Attribute("img_offset", run.imageOffset);
      w.Attribute("len", run.length);
      w.End();
    }
    w.End();
  }
  if (file.digests) {
    const auto digest = [&](const char* type, std::span<const uint8_t> bytes) {
      w.Start("hashdigest");
      w.Attribute("type", type);
      w.Text(HexOf(bytes));
      w.End();
    };
    digest("md5", file.digests->md5);
    digest("sha1", file.digests->sha1);
    digest("sha256", file.digests->sha256);
  }
  w.End();
}

void VolumeOf(Writer& w, const Listing& listing) {
  const Volume& v = listing.volume;
  w.Start("volume");
  w.Attribute("offset", 0);
  w.Element("partition_offset", 0);
  w.Element("sector_size", v.bytesPerSector);
  w.Element("block_size", v.bytesPerSector);
  w.Element("ftype_str", v.type == FatType::kFat12 ? "fat12" : "fat16");
  w.Element("block_count", v.totalSectors);
  w.Element("first_block", 0);
  w.Element("last_block", v.totalSectors - 1);
  w.Element("allocated_only", 0);
  FatFigures(w, listing);
  for (size_t i = 0; i < listing.files.size(); ++i) FileObject(w, listing, listing.files[i], i + 1);
  w.End();
}

}  // namespace

Result<> WriteDfxml(const Provenance& provenance, const Result<Listing>& listing,
                    const ByteSink& sink) {
  const Libxml* xml = LoadedLibxml();
  if (!xml) return Failure{std::string(kLibrary) + ", which writes DFXML, could not be loaded"};
  Writer w(*xml, sink);
  Header(w, provenance);
  if (listing) {
    VolumeOf(w, *listing);
  } else {
    w.StartOwn("no_file_system");
    w.Attribute("reason", listing.Reason());
    w.End();
  }
  w.End();
  return w.Finish();
}

Result<std::string> DfxmlDocument(const Provenance& provenance, const Result<Listing>& listing) {
  std::string document;
  const Result<> written = WriteDfxml(provenance, listing, [&](std::span<const uint8_t> bytes) {
    document.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  if (!written) return written.Failed();
  return document;
}

}  // namespace mirrox::host::fat
