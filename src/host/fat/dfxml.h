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

// The document's bytes, UTF-8.
Result<std::string> DfxmlDocument(const Provenance& provenance, const Result<Listing>& listing);

}  // namespace mirrox::host::fat
