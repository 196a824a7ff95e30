#pragma once
// The few kernel calls the device media and the device operator make, behind
// one interface, so that tests can stand in for the floppy driver and the
// SCSI disk driver.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "host/base/result.h"

namespace mirrox::host {

class Kernel {
 public:
  virtual ~Kernel() = default;
  // Each call answers what the system call answers, or the failure its errno
  // tells (Result::ErrorNumber is the errno).
  virtual Result<int> Open(const std::string& path, int flags) = 0;  // the descriptor
  virtual void Close(int fd) = 0;
  // The bytes moved, fewer at the device's end.
  virtual Result<size_t> Pread(int fd, void* buffer, size_t bytes, off_t offset) = 0;
  virtual Result<size_t> Pwrite(int fd, const void* buffer, size_t bytes, off_t offset) = 0;
  virtual Result<> Fsync(int fd) = 0;
  // The run's lock on the device open as `fd` made exclusive, before its
  // first write (FileLocks); another program's lock is the failure.
  virtual Result<> Exclude(int fd) = 0;
  virtual Result<> Ioctl(int fd, unsigned long request, void* argument) = 0;
  // A sysfs attribute's first line; empty when there is none (an attribute
  // the kernel does not have is an answer, not a failure).
  virtual std::string ReadAttribute(const std::string& path) = 0;
  virtual Result<> WriteAttribute(const std::string& path, const std::string& text) = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};

// The running kernel.
Kernel& SystemKernel();

}  // namespace mirrox::host
