#pragma once
// Reads a file's bytes front to back for the archive formats. A read past the
// end fails instead of running off, and every read knows its byte offset, so
// a parser can say where a file goes wrong ("at byte 1234").

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace mirrox::host {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t Offset() const { return at_; }
  size_t Remaining() const { return bytes_.size() - at_; }
  bool AtEnd() const { return at_ == bytes_.size(); }

  bool Byte(uint8_t& value) {
    if (AtEnd()) return false;
    value = bytes_[at_++];
    return true;
  }
  // Little-endian, as the PC's formats store their words.
  bool Word(uint16_t& value) {
    if (Remaining() < 2) return false;
    value = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool Bytes(size_t count, std::vector<uint8_t>& out) {
    if (Remaining() < count) return false;
    const auto from = bytes_.subspan(at_, count);
    out.assign(from.begin(), from.end());
    at_ += count;
    return true;
  }
  // The next `count` bytes in place; an empty span when fewer are left.
  std::span<const uint8_t> Take(size_t count) {
    if (Remaining() < count) return {};
    const auto from = bytes_.subspan(at_, count);
    at_ += count;
    return from;
  }
  bool Skip(size_t count) {
    if (Remaining() < count) return false;
    at_ += count;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// "1Ah" or "5A06h", as the reasons give a byte or a word.
inline std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value & 0xFFFFu);
  return text;
}

// "at byte 1234", the form every archive's reason takes.
inline std::string AtByte(size_t offset) {
  return "at byte " + std::to_string(offset);
}

}  // namespace mirrox::host
