#pragma once
// An archive file (ImageDisk, TeleDisk, HFE, and the flux images SCP and
// MFI) as a diskette: every track side as the file records it, damage
// included, answered as the PC BIOS answers for such a diskette. The file is
// read when it goes in, whole, or a flux image a track side at a time, each
// side's flux decoded to its sectors and let go before the next is read;
// after a change it is written anew when it leaves the drive (ReplaceFile:
// the old file or the new one). A copy whose
// write pass began and did not end (the run ended in it) is never saved: the
// old file stays as it was, and a missing one is not made. A signal that
// arrives while the file is being saved keeps the old file too, unless the
// new one is in its place already. A format that is only read (TeleDisk) is a
// write-protected diskette.
//
// The file is held from its insertion: open, in its directory held open too
// (FilePlace), and a missing one that could be written made there empty and
// locked at once, so that two runs never both take a new name; the empty
// file goes again when no copy is saved in it. It is changed and saved only
// while its name still leads to it and it is no other diskette of the run,
// looked at before the first change and again just before the rename; a
// name re-pointed before the first change ends the run as a host error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/archives/archive_formats.h"
#include "host/base/result.h"
#include "host/files/file_place.h"
#include "host/media/image_medium.h"
#include "platform/medium.h"

namespace mirrox::host {

// What a file holds, as its format reads it (archive_medium.cpp).
struct ArchiveContents;

class ArchiveMedium : public platform::Medium {
 public:
  using SaveFailure = std::function<void(const std::string& problem)>;
  // Whether a signal has asked the run to end.
  using Ending = std::function<bool()>;
  // Hears why a write is refused, where the screen's line does not say it.
  using Notice = std::function<void(const std::string& line)>;

  // A regular file that begins with an archive format's signature, or a
  // missing or empty file whose name ends in its suffix (.imd, .td0, .hfe,
  // .scp, .mfi) in any case; also a file that begins as a format known but not read, which
  // the check then names, and a file whose first bytes cannot be read.
  static bool Claims(const std::string& path);
  // What keeps a claimed path from going in, in one line. A flux image's
  // every header is looked at, and its cylinder 0 decoded.
  static Result<> Check(const std::string& path);
  // The format of the file as its first bytes tell it, or of a missing or
  // empty file as its name does; null for none.
  static const archives::ArchiveFormat* FormatOf(const std::string& path);

  // The diskette is saved as written in a drive of `drive_type`;
  // `on_save_failure` hears why the file could not be written out.
  // `host_error` hears that another program holds the file it was about to change.
  // Under `rescue` a flux image's sector that no revolution reads whole gets
  // the codec's second, steadier pass.
  ArchiveMedium(std::string path, uint8_t drive_type, SaveFailure on_save_failure,
                Ending ending = {}, Notice notice = {},
                std::function<void(const std::string&)> host_error = {}, bool rescue = false);
  ~ArchiveMedium() override;
  ArchiveMedium(const ArchiveMedium&) = delete;
  ArchiveMedium& operator=(const ArchiveMedium&) = delete;

  bool WriteProtected() const override;
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                const uint8_t* in) override;
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) override;
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const platform::AddressField> fields,
                 uint8_t fill, platform::Recording recording) override;
  platform::Recording TrackRecording(uint8_t cylinder, uint8_t head) const override;
  uint8_t ReadSector(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t* out,
                     bool& deleted) override;
  uint16_t RevolutionOf(uint8_t cylinder, uint8_t head, uint8_t sector) const override;
  // Every outcome has a record type: bad data, deleted, both, unavailable.
  bool KeepDamage(uint8_t cylinder, uint8_t head, uint8_t sector,
                  platform::SectorOutcome outcome) override;
  void Flush() override;
  void CopyBegins() override { copying_ = true; }
  void CopyEnds() override { copying_ = false; }

 private:
  uint8_t Transfer(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out,
                   const uint8_t* in);
  Result<> Save();
  // The file as it goes in, held open; empty when it is missing.
  Result<ArchiveContents> TakeFile();
  // A missing file made empty and locked, for the copy to be saved in.
  void MakeFile();
  // Fails, saying what became of the name, unless it still leads to the file
  // held, which is no other diskette of the run.
  Result<> StillTheFile() const;
  // Before the first change: the file locked against every other program.
  Result<> Claim();
  // Whether it is claimed; another program's hold, or a name that no longer
  // leads to the file, ends the run as a host error.
  bool Claimed();
  void HostError(const std::string& reason);

  std::string path_;
  FilePlace place_;     // where the file lies, as it went in
  int file_fd_ = -1;    // the file that went in, or the one made for it
  bool made_ = false;   // this medium made the file, empty
  bool saved_ = false;  // a copy was saved in its place
  bool refused_ = false;
  uint8_t drive_type_;
  const archives::ArchiveFormat* format_ = nullptr;  // null when the file is none
  disk::Image image_;                                // tracks in cylinder, head order
  bool mounted_ = true;  // false when the file no longer reads as it did when checked
  // The write protection when it went in (FileWriteProtection), or why the
  // file cannot be mounted.
  WriteProtection protection_;
  mutable bool noticed_ = false;
  bool cannot_hold_told_ = false;  // the notice of a track the format cannot keep, once
  bool dirty_ = false;
  bool copying_ = false;  // in the program's write pass
  SaveFailure on_save_failure_;
  Ending ending_;
  Notice notice_;
  std::function<void(const std::string&)> host_error_;
  bool claimed_ = false;
};

}  // namespace mirrox::host
