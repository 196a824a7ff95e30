// Any bytes as a flux board's side of the line: each command the host sends
// is echoed with an ack taken from the bytes (most often Okay), and what the
// host waits for after it (a page, a pin's level, a flux stream, a write's
// status) comes from the bytes as well. The protocol client and a drive on
// the board never crash, and a failure is told in words. The stream's records
// read back as they were written.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/media/board_drives.h"
#include "host/media/board_medium.h"
#include "host/media/flux_board.h"

namespace host = mirrox::host;
namespace platform = mirrox::platform;

namespace {

constexpr uint8_t kLastOpcode = 22;
constexpr uint32_t kSampleHz = 72'000'000;

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data, size) {}
  bool Empty() const { return at_ >= data_.size(); }
  uint8_t Next() { return Empty() ? 0 : data_[at_++]; }
  std::span<const uint8_t> Take(size_t count) {
    count = std::min(count, data_.size() - std::min(at_, data_.size()));
    std::span<const uint8_t> taken = data_.subspan(at_, count);
    at_ += count;
    return taken;
  }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

class FuzzLine : public host::BoardLine {
 public:
  explicit FuzzLine(Bytes& bytes) : bytes_(bytes) {}

  host::Result<> Send(std::span<const uint8_t> sent) override {
    // A command is [opcode, its length, ...]; anything else is a write's stream.
    if (sent.size() >= 2 && sent[0] <= kLastOpcode && sent[1] == sent.size()) {
      out_.push_back(sent[0]);
      const uint8_t ack = bytes_.Next();
      out_.push_back(ack < 0xE0 ? uint8_t{0} : static_cast<uint8_t>(ack & 0x0F));
    }
    Payload();
    return {};
  }
  host::Result<size_t> Receive(std::span<uint8_t> into, uint32_t) override {
    if (out_.empty()) Payload();
    if (out_.empty()) return host::Failure{"no answer within 1 s"};
    const size_t count = std::min(into.size(), out_.size());
    std::copy_n(out_.begin(), count, into.begin());
    out_.erase(out_.begin(), out_.begin() + static_cast<long>(count));
    return count;
  }
  void ClearComms() override { out_.clear(); }

 private:
  // Some bytes more: a count, or a count of 64-byte blocks.
  void Payload() {
    const uint8_t length = bytes_.Next();
    const size_t count = length < 0x80 ? length : size_t{length - 0x80u} * 64;
    for (const uint8_t byte : bytes_.Take(count)) out_.push_back(byte);
  }

  Bytes& bytes_;
  std::deque<uint8_t> out_;
};

void Told(const std::string& line) {
  if (line.empty()) std::abort();
}

// A write's stream reads back as the intervals it holds and the last one
// the board cuts short.
void RoundTrip(Bytes& bytes) {
  std::vector<uint32_t> intervals;
  for (const uint8_t byte : bytes.Take(bytes.Next())) intervals.push_back(1 + byte * 37u);
  std::vector<uint8_t> stream = host::EncodeFluxStream(intervals, kSampleHz);
  if (stream.empty() || stream.back() != 0) std::abort();
  stream.pop_back();
  const host::Result<host::disk::FluxStream> back = host::DecodeFluxStream(stream, kSampleHz);
  if (!back || back->intervals.size() != intervals.size() + 1 ||
      !std::equal(intervals.begin(), intervals.end(), back->intervals.begin())) {
    std::abort();
  }
}

void Drive(Bytes& bytes) {
  const auto type = static_cast<uint8_t>(1 + bytes.Next() % platform::kDriveTypes.size());
  const host::FluxBus bus = bytes.Next() & 1 ? host::FluxBus::kShugart : host::FluxBus::kIbmPc;
  host::Result<std::shared_ptr<host::BoardDrives>> drives =
      host::BoardDrives::Open(std::make_unique<FuzzLine>(bytes), bus);
  if (!drives) {
    Told(drives.Reason());
    return;
  }
  host::BoardMedium medium(std::move(*drives),
                           {"gw", static_cast<uint8_t>(bytes.Next() & 1), type, true, Told, Told});
  std::vector<uint8_t> buffer(36 * platform::kSectorBytes, 0x5A);
  bool deleted = false;
  while (!bytes.Empty()) {
    const uint8_t op = bytes.Next();
    const auto cylinder = static_cast<uint8_t>(bytes.Next() % 90);
    const auto head = static_cast<uint8_t>(bytes.Next() & 1);
    const auto first = static_cast<uint8_t>(bytes.Next() % 37);
    const auto count = static_cast<uint8_t>(bytes.Next() % (37 - first + 1));
    switch (op % 8) {
      case 0:
        (void)medium.Read(cylinder, head, first, count, buffer.data());
        break;
      case 1:
        (void)medium.Write(cylinder, head, first, count, buffer.data());
        break;
      case 2:
        (void)medium.Verify(cylinder, head, first, count);
        break;
      case 3: {
        std::vector<platform::AddressField> fields;
        for (uint8_t s = 1; s <= count; ++s) {
          fields.push_back({cylinder, head, s, static_cast<uint8_t>(bytes.Next() % 8)});
        }
        (void)medium.Format(cylinder, head, fields, bytes.Next(),
                            {static_cast<uint16_t>(bytes.Next() % 3 * 250), true});
        break;
      }
      case 4:
        (void)medium.ReadSector(cylinder, head, first, buffer.data(), deleted);
        break;
      case 5:
        (void)medium.KeepDamage(cylinder, head, first,
                                static_cast<platform::SectorOutcome>(bytes.Next() % 6));
        break;
      case 6:
        (void)medium.WriteProtected();
        break;
      default:
        medium.CopyEnds();
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes(data, size);
  const host::Result<host::disk::FluxStream> flux = host::DecodeFluxStream({data, size}, kSampleHz);
  if (!flux) Told(flux.Reason());
  RoundTrip(bytes);
  Drive(bytes);
  return 0;
}
