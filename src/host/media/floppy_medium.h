#pragma once
// A diskette in a drive of the Linux floppy driver (/dev/fdN). Every call sets
// the driver's geometry to what it needs and moves its sectors with direct
// I/O at the track side's offset, so that nothing waits in a cache: a write
// that returns has reached the diskette, a read after a swap reads the new
// one. The driver's generation count tells a diskette changed since the
// medium first reached it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/media/direct_buffer.h"
#include "host/media/kernel.h"
#include "platform/medium.h"

namespace mirrox::host {

enum class Transfer : uint8_t { kRead, kWrite, kFormat };

// What the driver's answer tells: a controller status, or a media error whose
// kind (a bad sector, a missing one, a side without address marks) only a
// sector-by-sector re-read tells apart. No made-up status stands for that
// beside the real ones.
class DriverAnswer {
 public:
  // A controller status.
  // NOLINTNEXTLINE(google-explicit-constructor)
  constexpr DriverAnswer(uint8_t status) : status_(status) {}
  static constexpr DriverAnswer MediaError() { return DriverAnswer(Kind::kMediaError); }

  constexpr bool IsMediaError() const { return kind_ == Kind::kMediaError; }
  // The controller status of an answer that is no media error.
  constexpr uint8_t Status() const { return status_; }
  // The controller status, or `media_error` for a media error where the
  // caller knows its kind without a re-read.
  constexpr uint8_t StatusOr(uint8_t media_error) const {
    return IsMediaError() ? media_error : status_;
  }
  constexpr bool operator==(const DriverAnswer&) const = default;

 private:
  enum class Kind : uint8_t { kStatus, kMediaError };
  constexpr explicit DriverAnswer(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::kStatus;
  uint8_t status_ = 0;  // of a status only
};

// The answer for a failed call from its errno. `writable` is the driver's
// word on the diskette in the drive.
DriverAnswer StatusOfError(int error, Transfer transfer, bool writable);

// The status of a side whose sectors were re-read one by one: nothing read
// is a side without address marks, failures after the last good sector a
// side shorter than asked, a failure before a good one a bad sector.
uint8_t StatusOfSectors(const std::vector<bool>& good);

// The drive type the BIOS reports for the driver's drive (its CMOS number),
// kNoFloppyDrive when the driver has no such drive.
inline constexpr uint8_t kNoFloppyDrive = 0;
uint8_t FloppyDriveType(Kernel& kernel, const std::string& path);

class FloppyMedium : public platform::Medium {
 public:
  // `unsaved` hears what the program wrote that did not reach the diskette;
  // `in_use` that another program holds the drive it was about to write.
  // Under `rescue` the driver's own retries are few from the first transfer on.
  FloppyMedium(Kernel& kernel, std::string path, uint8_t drive_type,
               std::function<void(const std::string&)> unsaved = {},
               std::function<void(const std::string&)> in_use = {}, bool rescue = false);
  ~FloppyMedium() override;
  FloppyMedium(const FloppyMedium&) = delete;
  FloppyMedium& operator=(const FloppyMedium&) = delete;

  bool WriteProtected() const override;
  // A real diskette: real drive timing leaves it its own time.
  bool Physical() const override { return true; }
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                const uint8_t* in) override;
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) override;
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const platform::AddressField> fields,
                 uint8_t fill, platform::Recording recording) override;
  platform::Recording TrackRecording(uint8_t cylinder, uint8_t head) const override;
  // A rescue's read: through the driver first; a sector it cannot give is read
  // by the controller's own READ DATA command (FDRAWCMD) without the skip
  // flag, which keeps the bytes of a CRC error and sees a deleted-data mark.
  // From then on at the latest, the driver's own retries are few, so that
  // the retries are the program's; the driver's are put back at the end.
  uint8_t ReadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t* out,
                     bool& deleted) override;
  void Flush() override;

  using Density = platform::DriveDensity;

 private:
  using Run = DriverAnswer (FloppyMedium::*)(Density, uint8_t, uint8_t, uint8_t, uint8_t,
                                             const uint8_t*, uint8_t*);

  // kStatusOk while the diskette the medium first reached is in the drive.
  uint8_t Ready() const;
  bool Revalidate() const;
  // The descriptor for the driver's ioctls, opened when first needed.
  Result<int> ControlFd() const;
  // That descriptor if it is open; -1 when not.
  int OpenControlFd() const;
  // An ioctl on it.
  Result<> Control(unsigned long request, void* argument) const;
  Result<int> DataFd();
  // An open that the drive, still settling after a change, may refuse once.
  Result<int> OpenSettled(int flags) const;
  uint8_t OpenForWriting();
  uint8_t SetGeometry(Density density, uint8_t sectors, uint8_t cylinder);
  std::vector<Density> Candidates() const;
  // The drive's row; the usual drive's for a type the table does not know.
  const platform::DriveTypeRow& Drive() const;
  static uint8_t RateCode(Density density);
  // Runs a transfer at the learned density, or at each the drive can take.
  uint8_t AtEachDensity(Run run, Transfer transfer, uint8_t cylinder, uint8_t head, uint8_t first,
                        uint8_t count, const uint8_t* in, uint8_t* out);
  DriverAnswer ReadRun(Density density, uint8_t cylinder, uint8_t head, uint8_t first,
                       uint8_t count, const uint8_t* in, uint8_t* out);
  DriverAnswer WriteRun(Density density, uint8_t cylinder, uint8_t head, uint8_t first,
                        uint8_t count, const uint8_t* in, uint8_t* out);
  Density DensityFor(platform::Recording recording, size_t sectors) const;
  uint8_t Reread(Density density, Transfer transfer, uint8_t cylinder, uint8_t head, uint8_t first,
                 uint8_t count, uint8_t* out);
  // The controller's answer for one sector at a density; nullopt when it
  // found nothing to tell at that density.
  std::optional<uint8_t> RawRead(Density density, uint8_t cylinder, uint8_t head, uint8_t sector,
                                 uint8_t* out, bool& deleted);
  void LowerDriverRetries();
  // The answer for a call that failed with the errno `error`.
  DriverAnswer Failure(int error, Transfer transfer);

  Kernel& kernel_;
  std::string path_;
  uint8_t drive_type_;
  DirectBuffer buffer_ = NewDirectBuffer();
  // The driver's state is asked from const calls too.
  mutable int control_fd_ = -1;
  mutable std::optional<int> generation_;  // when the medium first reached the diskette
  mutable bool removed_ = false;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::function<void(const std::string&)> unsaved_;
  std::function<void(const std::string&)> in_use_;
  std::optional<Density> learned_;
  // The driver's own error limits as found, while the medium has lowered them.
  struct MaxErrors {
    unsigned abort, readTrack, reset, recal, reporting;
  };
  std::optional<MaxErrors> saved_max_errors_;
  bool rescue_ = false;
  struct Geometry {
    Density density;
    uint8_t sectors;
    uint8_t cylinders;
    uint8_t gap;  // GAP 3 of reads and writes
  };
  std::optional<Geometry> geometry_;  // what the driver was last given
};

}  // namespace mirrox::host
