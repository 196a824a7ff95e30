// Any sequence of track-side operations on an image file stays within the file's
// layout: formats, writes and reads with arbitrary fields and counts.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/media/image_medium.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/mirrox-fuzz-" + std::to_string(::getpid()) + ".img";
  ::unlink(path.c_str());
  {
    // The medium lives in its own scope, so it is destroyed before the file is unlinked.
    mirrox::host::ImageMedium medium(path);
    std::vector<uint8_t> buffer(64 * 512, 0xA5);
    // Four input bytes make one operation; a shorter tail is dropped.
    for (size_t at = 0; at + 4 <= size; at += 4) {
      const uint8_t op = data[at] % 4, cylinder = data[at + 1] % 84, head = data[at + 2] % 3;
      // A count of at most 39 keeps the largest transfer, 39 * 512 bytes, inside the 64-sector
      // buffer.
      const uint8_t count = data[at + 3] % 40;
      if (op == 0) {
        std::vector<mirrox::platform::AddressField> fields;
        for (uint8_t s = 1; s <= count; ++s) {
          // The operation byte's top bit shifts the IDs: 0x00 numbers them from 1, 0x80 from 2.
          fields.push_back({cylinder, head, static_cast<uint8_t>(s + (data[at] >> 7)), 2});
        }
        medium.Format(cylinder, head, fields, 0xF6, {});
      } else if (op == 1) {
        medium.Write(cylinder, head, 1, count, buffer.data());
      } else if (op == 2) {
        medium.Read(cylinder, head, 1, count, buffer.data());
      } else {
        // The start ID runs from 0 (byte 3) to 63 (byte 255), independent of the count.
        medium.Verify(cylinder, head, static_cast<uint8_t>(data[at] >> 2), count);
      }
    }
  }
  ::unlink(path.c_str());
  return 0;
}
