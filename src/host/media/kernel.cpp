/*
 * Carries the device calls to Linux. Open, reads, writes, sync and ioctl go through Answer, which
 * turns the errno convention into one signed number, so a caller tests for a negative value and
 * need not look at errno. Locking, closing and attributes use the shared file helpers instead, and
 * SystemKernel hands out one instance.
 */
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

// What the call answers, with -errno for a failure.
template <typename Call>
auto Answer(Call call) {
  // errno is read before anything else here can overwrite it. A pread that fails with EIO answers
  // -5, while counts and descriptors pass through unchanged.
  const auto result = Retried(call);
  return result < 0 ? -errno : result;
}

class LinuxKernel : public Kernel {
 public:
  int Open(const std::string& path, int flags) override {
    return Answer([&] { return ::open(path.c_str(), flags | O_CLOEXEC); });
  }
  void Close(int fd) override { (void)CloseFile(fd); }
  ssize_t Pread(int fd, void* buffer, size_t bytes, off_t offset) override {
    return Answer([&] { return ::pread(fd, buffer, bytes, offset); });
  }
  ssize_t Pwrite(int fd, const void* buffer, size_t bytes, off_t offset) override {
    return Answer([&] { return ::pwrite(fd, buffer, bytes, offset); });
  }
  int Fsync(int fd) override {
    return Answer([&] { return ::fsync(fd); });
  }
  Result<> Exclude(int fd) override { return FileLocks::Run().Exclude(fd); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return Answer([&] { return ::ioctl(fd, request, argument); });
  }
  std::string ReadAttribute(const std::string& path) override {
    const Result<std::string> text = ReadText(path, kMaxAttributeBytes);
    // Without a newline find gives npos, and substr then keeps the whole text.
    return text ? text->substr(0, text->find('\n')) : "";
  }
  bool WriteAttribute(const std::string& path, const std::string& text) override {
    // An attribute is there or not: nothing is made.
    const Result<int> fd = OpenFile(path, O_WRONLY);
    if (!fd) return false;
    const bool written = static_cast<bool>(
        WriteAll(*fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    // The close stands first: with the operands swapped, a failed write would skip it and leave
    // the descriptor open.
    return CloseFile(*fd) && written;
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Kernel& SystemKernel() {
  static LinuxKernel kernel;
  return kernel;
}

}  // namespace mirrox::host
