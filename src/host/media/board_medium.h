#pragma once
// A diskette in a PC drive on a flux board: the program's own controller.
// A track side is read from wherever the head is, for a revolution and the
// length of a sector, and decoded here (IBM MFM, and FM where MFM finds
// nothing); the rates the drive can take are tried on the same flux, and a
// 40-track diskette in an 80-track 5.25" drive is stepped twice per
// cylinder. A side is written whole, from the index to the next, in one
// revolution: a format is kept until the write of its side comes, and the
// two go down in the same pass; a write without a format reads the side
// first and writes it back with the new data. A rescued source's damage is
// written as it was (a bad CRC, a deleted mark, a sector left out).
//
// The board is the drive's controller, so its answers are the controller's
// statuses: no index is a drive not ready, a write-protect ack the
// diskette's tab, no track 0 a failed seek. What the board or its line does
// wrong (it went away, it broke the protocol, it refused what a drive cannot
// refuse) ends the run with a host error naming it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "host/media/board_drives.h"
#include "host/model/diskette_image.h"
#include "platform/formats.h"
#include "platform/medium.h"

namespace mirrox::host {

struct BoardSetting {
  std::string name;  // the drive's path, which the lines name
  uint8_t unit = 0;  // on the board's cable
  uint8_t driveType = 0;
  bool rescue = false;
  // Ends the run, with a line naming why.
  std::function<void(const std::string&)> hostError;
  // Hears what the program wrote that did not reach the diskette.
  std::function<void(const std::string&)> unsaved;
};

class BoardMedium : public platform::Medium {
 public:
  // `drives` is the board, or why it could not be had, which the first
  // transfer tells.
  BoardMedium(Result<std::shared_ptr<BoardDrives>> drives, BoardSetting setting);
  ~BoardMedium() override;
  BoardMedium(const BoardMedium&) = delete;
  BoardMedium& operator=(const BoardMedium&) = delete;

  bool WriteProtected() const override;
  bool Physical() const override { return true; }
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                const uint8_t* in) override;
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) override;
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const platform::AddressField> fields,
                 uint8_t fill, platform::Recording recording) override;
  platform::Recording TrackRecording(uint8_t cylinder, uint8_t head) const override;
  // More revolutions, and the decoder's second setting, for each sector.
  uint8_t ReadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t* out,
                     bool& deleted) override;
  uint16_t RevolutionOf(uint8_t cylinder, uint8_t head, uint8_t sector) const override;
  // The side just written is written again with the sector's damage.
  bool KeepDamage(uint8_t cylinder, uint8_t head, uint8_t sector,
                  platform::SectorOutcome outcome) override;
  void Flush() override;
  void CopyEnds() override;

  // How the drive records a diskette: the data rate as it turns it, and the
  // head steps per cylinder.
  struct Density {
    uint16_t kbps;
    uint8_t steps;
    bool operator==(const Density&) const = default;
  };

 private:
  // The side as the head reads it, decoded: the status of the drive, or
  // the sectors found (none: no address marks).
  struct Side {
    uint8_t status = platform::kStatusOk;
    disk::Track track;
  };
  // The flux of a side as the head gives it, or the drive's status.
  struct Flux {
    uint8_t status = platform::kStatusOk;
    disk::FluxStream stream;
  };
  // A side to be written whole, with how it is recorded.
  struct Laid {
    disk::Track track;
    Density density;
  };

  bool Usable() const;
  // A host fault: told once, and the drive is not ready from then on.
  uint8_t Fault(const std::string& why) const;
  // The status of an ack, or the host fault it is.
  uint8_t StatusOf(const Result<uint8_t>& ack, const char* what) const;
  std::vector<Density> Densities() const;
  uint32_t RevolutionTicks() const;
  uint8_t Reach(uint8_t cylinder, uint8_t head, Density density) const;
  // One read of the side from wherever the head is, for `revolutions` and a
  // sector's length (more than one revolution for a rescue).
  Flux ReadFlux(uint8_t cylinder, uint8_t head, Density density, double revolutions) const;
  // The side at the density the diskette has, learned on the way.
  Side ReadAtEachDensity(uint8_t cylinder, uint8_t head, double revolutions, bool rescue) const;
  uint8_t Transfer(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out);
  uint8_t WriteSide(Laid laid);
  // A side kept to be written (a format waiting for its data, damage
  // waiting to be laid down) goes down now.
  uint8_t Commit();
  uint8_t Protection() const;
  // The revolution that gave each sector of the side last read.
  void Heard(const disk::Track& track);

  std::shared_ptr<BoardDrives> drives_;
  BoardSetting setting_;
  const platform::DriveTypeRow* row_;
  mutable std::string fault_;  // the host fault
  mutable bool told_ = false;
  mutable std::optional<Density> learned_;
  mutable std::optional<uint8_t> sectors_seen_;  // on the last side read whole
  mutable bool seen_empty_ = false;              // a read found no diskette
  std::optional<Laid> pending_;                  // formatted, not yet written
  std::optional<Laid> written_;                  // the side written last
  bool damage_pending_ = false;                  // its damage is still to be laid down
  disk::Track heard_;                            // the side read last, its sectors' readings
};

}  // namespace mirrox::host
