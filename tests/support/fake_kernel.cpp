#include "support/fake_kernel.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirrox::testing {

using host::FailureOfErrno;
using host::Result;

namespace {

constexpr size_t kSector = 512;
constexpr uint8_t kReadFormatCapacities = 0x23;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kSenseMediumError = 0x03;

// Only the low two bits choose the rate, so 0x42 gives 250 just as 2 does. Reads, writes,
// formatting and raw commands share this mapping, which lets a track's kbps be compared directly.
uint16_t KbpsOfRate(unsigned rate) {
  switch (rate & 3) {
    case 0:
      return 500;
    case 1:
      return 300;
    case 3:
      return 1000;
    default:
      return 250;
  }
}

// O_DIRECT transfers need the memory address, the length and the offset all on sector boundaries:
// offset 1024 passes, 1000 does not.
bool Aligned(const void* buffer, size_t bytes, off_t offset) {
  return reinterpret_cast<uintptr_t>(buffer) % kSector == 0 && bytes % kSector == 0 &&
         offset % static_cast<off_t>(kSector) == 0;
}

}  // namespace

// The image must be a whole number of sides and `sectors` nonzero, because a full side is copied
// whenever its first byte lies inside the image. With 2 heads and 18 sectors a side is 9216 bytes,
// and side 37 becomes cylinder 18, head 1.
FakeDiskette DisketteOf(const std::vector<uint8_t>& image, uint8_t heads, uint8_t sectors,
                        uint16_t kbps) {
  FakeDiskette diskette;
  const size_t side_bytes = size_t{sectors} * kSector;
  for (size_t side = 0; side * side_bytes < image.size(); ++side) {
    FakeTrack track{kbps, {}, {}, {}, {}};
    for (uint8_t s = 0; s < sectors; ++s) {
      const auto begin = image.begin() + static_cast<long>(side * side_bytes + s * kSector);
      track.sectors.emplace_back(std::vector<uint8_t>(begin, begin + kSector));
    }
    diskette.tracks[{static_cast<uint8_t>(side / heads), static_cast<uint8_t>(side % heads)}] =
        track;
  }
  return diskette;
}

// Raising the flag makes reads and writes fail even on descriptors already open. The next
// failOpensAfterChange checking opens then see ENXIO before one succeeds and clears it.
void FakeKernel::InsertFloppy(FakeDiskette diskette) {
  floppy = std::move(diskette);
  changed_ = true;
  opens_to_fail_ = failOpensAfterChange;
  ++generation_;
}

void FakeKernel::EjectFloppy() {
  floppy.reset();
  changed_ = true;
  ++generation_;
}

// The size is taken before the move, which leaves `bytes` without its contents. The new sequence
// number shows through the diskseq attribute.
void FakeKernel::InsertDisk(std::vector<uint8_t> bytes, bool read_only) {
  disk_visible_bytes_ = bytes.size();
  disk = std::move(bytes);
  diskReadOnly = read_only;
  ++disk_sequence_;
}

void FakeKernel::EjectDisk() {
  disk.reset();
  disk_visible_bytes_ = 0;
  ++disk_sequence_;
}

// The pointer leads into fds_ and holds until that descriptor is closed; an unknown or closed
// number gives null.
const FakeKernel::Descriptor* FakeKernel::Find(int fd) const {
  auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : &it->second;
}

int FakeKernel::FloppyOpens() const {
  return static_cast<int>(std::count_if(fds_.begin(), fds_.end(),
                                        [](const auto& e) { return e.second.path == kFloppy; }));
}

Result<int> FakeKernel::Open(const std::string& path, int flags) {
  calls.push_back("open");
  const int access = flags & O_ACCMODE;
  const bool checks = !(flags & O_NONBLOCK) && access != 3;
  if (path == kFloppy) {
    if (checks) {
      if (!floppy) return FailureOfErrno(ENXIO);
      if (changed_) {
        if (opens_to_fail_ > 0) {
          --opens_to_fail_;
          return FailureOfErrno(ENXIO);
        }
        changed_ = false;
        ++generation_;
      }
      if (access == O_RDWR && !floppy->writable) return FailureOfErrno(EROFS);
    }
  } else if (path == kDisk) {
    if (checks && !disk) return FailureOfErrno(ENOMEDIUM);
    if (checks && access == O_RDWR && diskReadOnly) return FailureOfErrno(EROFS);
  } else {
    return FailureOfErrno(ENOENT);
  }
  fds_[next_fd_] = {path, flags};
  return next_fd_++;
}

void FakeKernel::Close(int fd) {
  calls.push_back("close");
  fds_.erase(fd);
}

// Uses the geometry last set by FDSETPRM, not the diskette's own layout. With 18 sectors and 2
// heads, lba 40 is track 2, hence cylinder 1, head 0, sector 5. Past the last cylinder it returns
// false and leaves the outputs alone.
bool FakeKernel::FloppySector(off_t lba, uint8_t& cylinder, uint8_t& head, uint8_t& sector) const {
  const auto track = static_cast<unsigned>(lba / sect_);
  if (track / heads_ >= tracks_) return false;
  cylinder = static_cast<uint8_t>(track / heads_);
  head = static_cast<uint8_t>(track % heads_);
  sector = static_cast<uint8_t>(lba % sect_ + 1);
  return true;
}

Result<size_t> FakeKernel::Pread(int fd, void* buffer, size_t bytes, off_t offset) {
  const Descriptor* d = Find(fd);
  if (!d || (d->flags & O_ACCMODE) == 3) return FailureOfErrno(EBADF);
  if (!(d->flags & O_DIRECT) || !Aligned(buffer, bytes, offset)) return FailureOfErrno(EINVAL);
  auto* out = static_cast<uint8_t*>(buffer);
  if (d->path == kDisk) {
    if (!disk) return FailureOfErrno(ENOMEDIUM);
    if (static_cast<size_t>(offset) >= disk_visible_bytes_) return size_t{0};
    for (size_t i = 0; i < bytes; i += kSector) {
      const auto block = static_cast<uint32_t>((static_cast<size_t>(offset) + i) / kSector);
      if (std::count(badBlocks.begin(), badBlocks.end(), block)) {
        return FailureOfErrno(badBlockSenseKey == kSenseMediumError ? ENODATA : EIO);
      }
    }
    std::memcpy(out, disk->data() + offset, bytes);
    return bytes;
  }
  if (!floppy || changed_) return FailureOfErrno(EIO);
  for (size_t i = 0; i < bytes / kSector; ++i) {
    uint8_t c = 0, h = 0, s = 0;
    if (!FloppySector(offset / static_cast<off_t>(kSector) + static_cast<off_t>(i), c, h, s)) {
      return i * kSector;
    }
    auto track = floppy->tracks.find({c, h});
    if (track == floppy->tracks.end() || track->second.kbps != KbpsOfRate(rate_) ||
        s > track->second.sectors.size() || !track->second.sectors[s - 1] ||
        std::count(track->second.crcErrors.begin(), track->second.crcErrors.end(), s) ||
        std::count(track->second.deleted.begin(), track->second.deleted.end(), s) ||
        std::count(track->second.unexplained.begin(), track->second.unexplained.end(), s)) {
      return FailureOfErrno(EIO);
    }
    std::memcpy(out + i * kSector, track->second.sectors[s - 1]->data(), kSector);
  }
  return bytes;
}

Result<size_t> FakeKernel::Pwrite(int fd, const void* buffer, size_t bytes, off_t offset) {
  const Descriptor* d = Find(fd);
  if (!d || (d->flags & O_ACCMODE) != O_RDWR) return FailureOfErrno(EBADF);
  if (!(d->flags & O_DIRECT) || !Aligned(buffer, bytes, offset)) return FailureOfErrno(EINVAL);
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (d->path == kDisk) {
    if (!disk) return FailureOfErrno(ENOMEDIUM);
    if (static_cast<size_t>(offset) + bytes > disk_visible_bytes_) return FailureOfErrno(ENOSPC);
    std::memcpy(disk->data() + offset, in, bytes);
    return bytes;
  }
  if (!floppy || changed_ || !floppy->writable) return FailureOfErrno(EIO);
  for (size_t i = 0; i < bytes / kSector; ++i) {
    uint8_t c = 0, h = 0, s = 0;
    if (!FloppySector(offset / static_cast<off_t>(kSector) + static_cast<off_t>(i), c, h, s)) {
      return FailureOfErrno(ENOSPC);
    }
    auto track = floppy->tracks.find({c, h});
    if (track == floppy->tracks.end() || track->second.kbps != KbpsOfRate(rate_) ||
        s > track->second.sectors.size() || !track->second.sectors[s - 1]) {
      return FailureOfErrno(EIO);
    }
    track->second.sectors[s - 1]->assign(in + i * kSector, in + (i + 1) * kSector);
    auto& crc = track->second.crcErrors;
    crc.erase(std::remove(crc.begin(), crc.end(), s), crc.end());
  }
  return bytes;
}

Result<> FakeKernel::Fsync(int fd) {
  if (!Find(fd)) return FailureOfErrno(EBADF);
  if (fsyncError != 0) return FailureOfErrno(fsyncError);
  return {};
}

Result<> FakeKernel::Ioctl(int fd, unsigned long request, void* argument) {
  const Descriptor* d = Find(fd);
  if (!d) return FailureOfErrno(EBADF);
  return d->path == kFloppy ? FloppyIoctl(*d, request, argument) : DiskIoctl(*d, request, argument);
}

Result<> FakeKernel::FloppyIoctl(const Descriptor& d, unsigned long request, void* argument) {
  const int access = d.flags & O_ACCMODE;
  const bool may_write = access == O_RDWR || access == 3;
  switch (request) {
    case FDGETDRVPRM: {
      auto* params = static_cast<floppy_drive_params*>(argument);
      params->cmos = cmos;
      params->tracks = cmos == 1 ? 40 : 83;
      return {};
    }
    case FDPOLLDRVSTAT:
    case FDGETDRVSTAT: {
      calls.push_back(request == FDPOLLDRVSTAT ? "FDPOLLDRVSTAT" : "FDGETDRVSTAT");
      if (request == FDPOLLDRVSTAT) {
        if (!floppy) ++generation_;  // the change line stays on in an empty drive
      }
      auto* state = static_cast<floppy_drive_struct*>(argument);
      state->flags =
          (changed_ ? FD_DISK_CHANGED : 0) | (floppy && floppy->writable ? FD_DISK_WRITABLE : 0);
      state->generation = generation_;
      state->fd_ref = FloppyOpens();
      return {};
    }
    case FDSETPRM: {
      calls.push_back("FDSETPRM");
      if (!may_write) return FailureOfErrno(EPERM);
      const auto* g = static_cast<const floppy_struct*>(argument);
      // The driver's drives reach 83 cylinders, the 360 KB drive 40.
      const unsigned max_tracks = (cmos == 1 ? 40u : 83u) >> (g->stretch & FD_STRETCH);
      if (g->sect == 0 || g->sect > 36 || g->head == 0 || g->head > 2 || g->track == 0 ||
          g->track > max_tracks || g->size != g->sect * g->head * g->track) {
        return FailureOfErrno(EINVAL);
      }
      sect_ = g->sect;
      heads_ = g->head;
      tracks_ = g->track;
      rate_ = g->rate;
      stretch_ = g->stretch;
      geometryGap = g->gap;
      geometryFormatGap = g->fmt_gap;
      geometryStepRate = g->spec1;
      return {};
    }
    case FDCLRPRM:
      calls.push_back("FDCLRPRM");
      if (!may_write) return FailureOfErrno(EPERM);
      return {};
    case FDFMTBEG:
      if (!may_write) return FailureOfErrno(EPERM);
      if (!floppy) return FailureOfErrno(ENODEV);
      if (!floppy->writable) return FailureOfErrno(EROFS);
      return {};
    case FDFMTTRK: {
      calls.push_back("FDFMTTRK");
      if (!may_write) return FailureOfErrno(EPERM);
      if (FloppyOpens() != 1) return FailureOfErrno(EBUSY);
      if (!floppy || changed_) return FailureOfErrno(EIO);
      if (!floppy->writable) return FailureOfErrno(EROFS);
      const auto* request_track = static_cast<const format_descr*>(argument);
      if (request_track->track >= tracks_ || request_track->head >= heads_)
        return FailureOfErrno(EINVAL);
      FakeTrack track{KbpsOfRate(rate_), {}, {}, {}, {}};
      for (unsigned s = 0; s < sect_; ++s)
        track.sectors.emplace_back(std::vector<uint8_t>(kSector, 0xF6));
      floppy->tracks[{static_cast<uint8_t>(request_track->track),
                      static_cast<uint8_t>(request_track->head)}] = track;
      return {};
    }
    case FDFMTEND:
      if (!may_write) return FailureOfErrno(EPERM);
      return {};
    case FDGETMAXERRS: {
      auto* limits = static_cast<floppy_max_errors*>(argument);
      *limits = {maxErrors[0], maxErrors[1], maxErrors[2], maxErrors[3], maxErrors[4]};
      return {};
    }
    case FDSETMAXERRS: {
      calls.push_back("FDSETMAXERRS");
      const auto* limits = static_cast<const floppy_max_errors*>(argument);
      maxErrors = {limits->abort, limits->read_track, limits->reset, limits->recal,
                   limits->reporting};
      return {};
    }
    case FDRAWCMD: {
      calls.push_back("FDRAWCMD");
      if (!rawCommands) return FailureOfErrno(EINVAL);
      auto* raw = static_cast<floppy_raw_cmd*>(argument);
      if (!floppy || changed_) return FailureOfErrno(EIO);
      const uint8_t c = raw->cmd[2], h = raw->cmd[3], s = raw->cmd[4];
      raw->reply_count = 7;
      std::fill_n(raw->reply, 7, 0);
      raw->reply[0] = static_cast<uint8_t>(h << 2);
      auto track = floppy->tracks.find({c, h});
      if (track == floppy->tracks.end() || track->second.kbps != KbpsOfRate(raw->rate)) {
        raw->reply[0] |= 0x40;
        raw->reply[1] = 0x05;  // no ID, no address mark
        return {};
      }
      const FakeTrack& t = track->second;
      if (s == 0 || s > t.sectors.size() || !t.sectors[s - 1]) {
        raw->reply[0] |= 0x40;
        raw->reply[1] = 0x04;
        return {};
      }
      if (std::count(t.unexplained.begin(), t.unexplained.end(), s)) {
        raw->reply[0] |= 0x40;
        return {};
      }
      std::memcpy(raw->data, t.sectors[s - 1]->data(), kSector);
      if (std::count(t.deleted.begin(), t.deleted.end(), s)) raw->reply[2] |= 0x40;
      if (std::count(t.crcErrors.begin(), t.crcErrors.end(), s)) {
        raw->reply[0] |= 0x40;
        raw->reply[1] = 0x20;
        raw->reply[2] |= 0x20;
      }
      return {};
    }
    default:
      return FailureOfErrno(ENOTTY);
  }
}

Result<> FakeKernel::DiskIoctl(const Descriptor&, unsigned long request, void* argument) {
  switch (request) {
    case BLKGETSIZE64:
      if (!disk) return FailureOfErrno(ENOMEDIUM);
      *static_cast<uint64_t*>(argument) = disk_visible_bytes_;
      return {};
    case BLKROGET:
      *static_cast<int*>(argument) = diskReadOnly ? 1 : 0;
      return {};
    case SG_IO: {
      auto* io = static_cast<sg_io_hdr_t*>(argument);
      scsiCommands.emplace_back(io->cmdp, io->cmdp + io->cmd_len);
      const auto* list = static_cast<const uint8_t*>(io->dxferp);
      if (!disk) return FailureOfErrno(ENOMEDIUM);
      if (io->cmdp[0] == kReadFormatCapacities) {
        auto* out = static_cast<uint8_t*>(io->dxferp);
        std::fill_n(out, io->dxfer_len, 0);
        out[3] = static_cast<uint8_t>(8 * (formatCapacities.size() + 1));
        size_t at = 4;
        const auto put = [&](uint32_t blocks, uint8_t code) {
          out[at] = static_cast<uint8_t>(blocks >> 24);
          out[at + 1] = static_cast<uint8_t>(blocks >> 16);
          out[at + 2] = static_cast<uint8_t>(blocks >> 8);
          out[at + 3] = static_cast<uint8_t>(blocks);
          out[at + 4] = code;
          out[at + 6] = kSector >> 8;
          at += 8;
        };
        put(static_cast<uint32_t>(disk->size() / kSector), 2);
        for (uint32_t blocks : formatCapacities) put(blocks, 0);
        io->status = 0;
        io->host_status = 0;
        io->driver_status = 0;
        return {};
      }
      if (io->cmdp[0] == kRead10) {
        const uint32_t block = (uint32_t{io->cmdp[2]} << 24) | (uint32_t{io->cmdp[3]} << 16) |
                               (uint32_t{io->cmdp[4]} << 8) | io->cmdp[5];
        if (std::count(badBlocks.begin(), badBlocks.end(), block)) {
          io->status = 2;
          io->sb_len_wr = 18;
          io->sbp[2] = badBlockSenseKey;
          io->sbp[12] = badBlockSense;
          return {};
        }
        std::memcpy(io->dxferp, disk->data() + size_t{block} * kSector, kSector);
        io->status = 0;
        io->host_status = 0;
        io->driver_status = 0;
        return {};
      }
      if (diskReadOnly) {
        io->status = 2;
        io->sb_len_wr = 18;
        io->sbp[2] = 0x07;
        return {};
      }
      const uint32_t blocks = (uint32_t{list[4]} << 24) | (uint32_t{list[5]} << 16) |
                              (uint32_t{list[6]} << 8) | list[7];
      if (disk->size() != blocks * kSector) disk->assign(blocks * kSector, 0);
      io->status = 0;
      io->host_status = 0;
      io->driver_status = 0;
      return {};
    }
    default:
      return FailureOfErrno(ENOTTY);
  }
}

std::string FakeKernel::ReadAttribute(const std::string& path) {
  // The live counter takes precedence over a diskseq entry in `attributes`; other paths without an
  // entry read as empty.
  if (path == std::string(kDiskSysfs) + "/diskseq") return std::to_string(disk_sequence_);
  auto it = attributes.find(path);
  return it == attributes.end() ? "" : it->second;
}

Result<> FakeKernel::WriteAttribute(const std::string& path, const std::string&) {
  calls.push_back("write " + path);
  if (path == std::string(kDiskSysfs) + "/device/rescan") {
    disk_visible_bytes_ = disk ? disk->size() : 0;
  }
  return {};
}

void FakeKernel::SleepMs(uint32_t ms) {
  // No time really passes. The total is raised first, so onSleep sees this sleep already counted.
  sleptMs += ms;
  if (onSleep) onSleep();
}

}  // namespace mirrox::testing
