#include "host/media/kernel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "host/files/file_io.h"
#include "host/files/file_locks.h"

namespace mirrox::host {

namespace {

// A sysfs attribute is one page at most.
constexpr size_t kMaxAttributeBytes = 4096;

// The bytes the transfer moved, or the failure its errno tells.
template <typename Call>
Result<size_t> Moved(Call call) {
  const ssize_t moved = Retried(call);
  if (moved < 0) return FailureOfErrno(errno);
  return static_cast<size_t>(moved);
}

class LinuxKernel : public Kernel {
 public:
  Result<int> Open(const std::string& path, int flags) override { return OpenFile(path, flags); }
  void Close(int fd) override { (void)CloseFile(fd); }
  Result<size_t> Pread(int fd, void* buffer, size_t bytes, off_t offset) override {
    return Moved([&] { return ::pread(fd, buffer, bytes, offset); });
  }
  Result<size_t> Pwrite(int fd, const void* buffer, size_t bytes, off_t offset) override {
    return Moved([&] { return ::pwrite(fd, buffer, bytes, offset); });
  }
  Result<> Fsync(int fd) override { return SyncFile(fd); }
  Result<> Exclude(int fd) override { return FileLocks::Run().Exclude(fd); }
  Result<> Ioctl(int fd, unsigned long request, void* argument) override {
    if (Retried([&] { return ::ioctl(fd, request, argument); }) < 0) return FailureOfErrno(errno);
    return {};
  }
  std::string ReadAttribute(const std::string& path) override {
    const Result<std::string> text = ReadText(path, kMaxAttributeBytes);
    return text ? text->substr(0, text->find('\n')) : "";
  }
  Result<> WriteAttribute(const std::string& path, const std::string& text) override {
    // An attribute is there or not: nothing is made.
    const Result<int> fd = OpenFile(path, O_WRONLY);
    if (!fd) return fd.Failed();
    const Result<> written =
        WriteAll(*fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    const Result<> closed = CloseFile(*fd);
    return written ? closed : written;
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Kernel& SystemKernel() {
  static LinuxKernel kernel;
  return kernel;
}

}  // namespace mirrox::host
