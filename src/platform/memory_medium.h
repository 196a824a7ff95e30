#pragma once
// An in-memory diskette with fault injection, for tests and the emulated PC.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "platform/medium.h"

namespace mirrox::platform {

class MemoryMedium : public Medium {
 public:
  enum class Operation { kRead, kWrite, kVerify, kFormat };
  struct Sector {
    uint8_t id = 0;
    std::vector<uint8_t> data;
  };
  using Track = std::vector<Sector>;

  MemoryMedium() = default;
  // A formatted diskette holding an image laid out track outer, head inner.
  static MemoryMedium FromImage(std::span<const uint8_t> image, uint8_t heads,
                                uint8_t sectors_per_track);
  // The image back, with zeros where a sector is missing.
  std::vector<uint8_t> ToImage(uint8_t cylinders, uint8_t heads, uint8_t sectors_per_track) const;

  bool WriteProtected() const override { return writeProtected; }
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                const uint8_t* in) override;
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) override;
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const AddressField> fields, uint8_t fill,
                 Recording recording) override;
  Recording TrackRecording(uint8_t cylinder, uint8_t head) const override;
  uint8_t ReadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t* out,
                     bool& deleted) override;
  bool KeepDamage(uint8_t cylinder, uint8_t head, uint8_t sector, SectorOutcome outcome) override;
  void CopyBegins() override { copyUnfinished = true; }
  void CopyEnds() override { copyUnfinished = false; }

  // Faults: the next `attempts` operations on the track side fail with
  // `status`; only operations of one kind when `only` names it.
  void FailNext(uint8_t cylinder, uint8_t head, int attempts, uint8_t status,
                std::optional<Operation> only = std::nullopt);
  // A sector that always fails with `status`; with a CRC error its bytes are
  // delivered all the same, as the controller moves them before the check.
  void SetBadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t status);
  // A sector behind a deleted-data mark: a read with the skip flag passes over
  // it, so a track read does not find it.
  void SetDeletedSector(uint8_t cylinder, uint8_t head, uint8_t sector) {
    deleted_sectors_.insert({cylinder, head, sector});
  }
  void Unformat(uint8_t cylinder, uint8_t head) {
    tracks_.erase({cylinder, head});
    recordings_.erase({cylinder, head});
  }
  uint8_t* SectorData(uint8_t cylinder, uint8_t head, uint8_t sector);

  bool writeProtected = false;
  // An archive-like medium keeps the damage of a copy in `keptDamage`.
  bool keepsDamage = false;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, SectorOutcome> keptDamage;
  // Called after every operation that reached the medium.
  std::function<void(Operation, uint8_t cylinder, uint8_t head)> afterOperation;
  int operations = 0;
  // In a write pass that has not ended: what a host would not keep as a copy.
  bool copyUnfinished = false;

 private:
  using Side = std::pair<uint8_t, uint8_t>;
  uint8_t Transfer(Operation op, uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                   uint8_t* out, const uint8_t* in);
  uint8_t Finish(Operation op, uint8_t cylinder, uint8_t head, uint8_t status);

  std::map<Side, Track> tracks_;
  std::map<Side, Recording> recordings_;
  struct Fault {
    int attempts;
    uint8_t status;
    std::optional<Operation> only;
  };
  // The status of an injected fault the operation meets, if it meets one.
  std::optional<uint8_t> TakeFault(Operation op, uint8_t cylinder, uint8_t head);

  std::map<Side, Fault> faults_;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, uint8_t> bad_sectors_;
  std::set<std::tuple<uint8_t, uint8_t, uint8_t>> deleted_sectors_;
};

}  // namespace mirrox::platform
