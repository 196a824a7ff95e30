#pragma once
// The listing as Digital Forensics XML (DFXML 1.1.1, as fiwalk writes it):
// who made it, from which image or device, one volume with the FAT's
// figures, and a fileobject per file with its times as the FAT holds them,
// its byte runs and its MD5, SHA-1 and SHA-256. Where the diskette has no
// file system the document has no volume, and says why in this program's
// own namespace, where the FAT's own figures, the damage and the entries'
// DOS names are too.

#include <string>

#include "host/base/result.h"
#include "host/fat/listing.h"
#include "host/files/byte_sink.h"

namespace mirrox::host::fat {

inline constexpr const char* kDfxmlNamespace =
    "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
inline constexpr const char* kOwnNamespace = "https://mirrox.invalid/dfxml";

struct Provenance {
  std::string program = "mirrox";
  std::string version;
  std::string commandLine;  // as it was given, its words joined by spaces
  std::string startTime;    // ISO 8601 in UTC; empty where not known
  std::string source;       // the image file or the device read
};

// The document, UTF-8, to a sink a piece at a time as it is made (for
// ReplaceFile's producer), or as one string.
Result<> WriteDfxml(const Provenance& provenance, const Result<Listing>& listing,
                    const ByteSink& sink);
Result<std::string> DfxmlDocument(const Provenance& provenance, const Result<Listing>& listing);

}  // namespace mirrox::host::fat
