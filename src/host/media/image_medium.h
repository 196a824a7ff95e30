#pragma once
// A raw diskette image file: sectors in track-outer, head-inner order, its
// geometry given by its size. A missing or empty file is a blank diskette.
//
// Writes are gathered: the track sides a copy writes one after another are
// kept in memory and go to the file in blocks of 64 KB, which the kernel
// caches and writes back as fewer, larger pieces than one write per track
// side. What the program sees stays true. A write that succeeds is in the
// gathered block, which reads and verifies see. A write fails on its own
// track side, with the status it always had, because the first write first
// reserves the whole image's room in the file (fallocate): a disk too full for
// the whole image refuses that, the medium then writes every track side
// through at once as before, and the write that finds no room fails where it
// always failed; one within the reserved room can no longer meet a full disk.
// A file size limit that could cut the image short, a file system that cannot
// reserve, and a track side beyond the reserved room are written through too.
// What is left, an error the kernel reports only when the data reaches the
// disk, comes at the fsync when the medium leaves the drive, as before. A
// gathered block the kernel refuses outright (an I/O error it knows at once,
// which the cache hardly ever gives) fails the track side that completed the
// block; the block stays for the retry, and if it never goes down the sides
// before it are named unsaved when the medium leaves the drive. The blocks are
// not started on their way to the disk one by one (sync_file_range): that
// shortened the closing fsync but cost the copy more than it saved, as twenty
// small write-backs instead of one.
//
// The program's write pass tells the medium where it begins and ends
// (CopyBegins, CopyEnds). A medium that leaves the drive in between holds an
// unfinished copy: a file this medium made is removed, if it is still the one
// it made; one it was overwriting stays, named incomplete on stderr.
//
// Reads come from a window of 64 KB read ahead, as a copy reads the diskette
// in order, from the file held open since it went in: another file put under
// its name changes nothing of what is read. A source is checked against what
// it was then (size, modification and change times) right after each read of
// the file, not at every track side the window answers: what a window holds
// was then in the file as it went in, so a copy holds either the file as it
// was or fails on the side whose window saw the change. Once the program's
// read of the source has ended (ReadEnds), a change is for its compare to
// find. A read that ends short of what was asked fails.
//
// The file is written only where it went in: found through its directory
// held open since (FilePlace), and, before the first byte, only while it is
// the file that went in (or one this medium made there) and no other diskette
// of the run; a name re-pointed meanwhile ends the run as a host error.

#include <sys/stat.h>
#include <sys/types.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "host/files/file_place.h"
#include "host/media/media.h"
#include "platform/medium.h"

namespace mirrox::host {

struct ImageGeometry {
  uint8_t cylinders = 0;
  uint8_t heads = 0;
  uint8_t sectorsPerTrack = 0;
};

// The geometry of an image file of `bytes`; nullopt for no diskette size.
std::optional<ImageGeometry> GeometryOfSize(uint64_t bytes);

// Whether a file is a write-protected diskette, and why: writable; its tab
// (no owner write bit, also for root), which the screen's line says; or it
// cannot be written, for a reason the screen does not give.
struct WriteProtection {
  enum class State : uint8_t { kWritable, kTab, kCannotWrite };
  State state = State::kWritable;
  std::string why;  // for kCannotWrite

  static WriteProtection CannotWrite(std::string why) {
    return {State::kCannotWrite, std::move(why)};
  }
  bool Protected() const { return state != State::kWritable; }
};

// An image file's protection: it cannot be written for want of the right to
// write the file, or to make it when it is missing, or for several hard links
// (the rule of ReplaceFile for every kind of file). A file `replaced_whole`
// also needs its directory writable. Links are followed.
WriteProtection FileWriteProtection(const std::string& path, bool replaced_whole);

class ImageMedium : public platform::Medium {
 public:
  // Checks the file without opening it for writing: what is wrong with it.
  static Result<> Check(const std::string& path);

  // `host_error` hears that another program holds the file it was about to write.
  explicit ImageMedium(std::string path, Diagnostics report = {}, HostErrorEnd host_error = {});
  ~ImageMedium() override;
  ImageMedium(const ImageMedium&) = delete;
  ImageMedium& operator=(const ImageMedium&) = delete;

  bool WriteProtected() const override;
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count, uint8_t* out) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                const uint8_t* in) override;
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count) override;
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const platform::AddressField> fields,
                 uint8_t fill, platform::Recording recording) override;
  platform::Recording TrackRecording(uint8_t cylinder, uint8_t head) const override;
  void Flush() override;
  void CopyBegins() override { copying_ = true; }
  void CopyEnds() override { copying_ = false; }
  void ReadEnds() override { read_ended_ = true; }

 private:
  // What the file was when it went in.
  struct FileState {
    dev_t device;
    ino_t inode;
    off_t bytes;
    nlink_t links;
    timespec modified;
    timespec changed;
  };
  static FileState StateOf(const struct stat& info);

  // Sectors of the side that the call reaches; a status when it reaches none.
  uint8_t Reach(uint8_t cylinder, uint8_t head, uint8_t first, uint8_t count,
                uint8_t& reachable) const;
  int64_t Offset(uint8_t cylinder, uint8_t head, uint8_t sector) const;
  bool OpenForWriting();
  // Fails with why the file open as `fd` may not be written: another
  // diskette of the run, or not the file that went in.
  Result<> Writable(int fd) const;
  // Fails with why the file read through `fd` is no longer the one that went
  // in; succeeds when it is, or when this medium has written it, or once the
  // program's read has ended.
  Result<> Changed(int fd) const;
  void Unfinished();
  int ReadDescriptor();
  uint8_t Failed(uint8_t status, const std::string& reason);
  uint8_t WriteFill(uint8_t cylinder, uint8_t head, uint8_t fill);
  Result<> ReadAhead(uint8_t* out, size_t bytes, int64_t offset);
  // The room of the largest image the layout can become, reserved in the file
  // at the first write; gathering needs it.
  void Reserve();
  Result<> WriteGathered(const uint8_t* in, size_t bytes, int64_t offset);
  Result<> Drain();
  // Serves a read from the gathered block when it holds the bytes, else puts
  // the block in the file first, so the file reads as written. True when served.
  Result<bool> ReadGathered(uint8_t* out, size_t bytes, int64_t offset);
  void ReleaseSpareRoom();
  void Report(const std::string& reason, bool unsaved) const;
  // Ends the run: the file cannot be written without harm to another program.
  void Refuse(const std::string& reason);

  std::string path_;
  FilePlace place_;  // where the file path_ names lies, as it went in
  Diagnostics report_;
  HostErrorEnd host_error_;
  mutable std::string last_report_;
  ImageGeometry layout_;
  // How its tracks are recorded: as its format is, or as they were laid out.
  platform::Recording recording_{};
  bool heads_known_ = true;  // a new layout learns its heads from its second track side
  // The formatted track sides, by Side(); looked at on every call.
  static size_t Side(uint8_t cylinder, uint8_t head) { return size_t{cylinder} << 8 | head; }
  std::bitset<size_t{1} << 16> formatted_;
  // Formatted track sides whose fill byte is not in the file yet.
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> pending_fill_;
  std::vector<uint8_t> scratch_;
  // What the file held at ahead_offset_ on, read before it was asked for.
  static constexpr size_t kReadAheadBytes = size_t{64} * 1024;
  std::vector<uint8_t> ahead_;
  int64_t ahead_offset_ = -1;
  // Track sides written one after another, waiting to go to the file at
  // gather_offset_; they are in the reserved room.
  static constexpr size_t kGatherBytes = size_t{64} * 1024;
  std::vector<uint8_t> gather_;
  int64_t gather_offset_ = 0;
  enum class Room : uint8_t { kNotAsked, kReserved, kRefused };
  Room room_ = Room::kNotAsked;
  int64_t reserved_bytes_ = 0;
  bool layout_growing_ = false;  // formatted anew: the size is not known yet
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool dirty_ = false;
  std::optional<FileState> inserted_;  // none: missing at insertion
  bool created_ = false;               // this medium made the file
  bool laid_out_ = false;              // formatted anew from its first track side
  bool copying_ = false;               // in the program's write pass
  bool read_ended_ = false;            // the program's read of it as a source has ended
};

}  // namespace mirrox::host
