#include "host/media/kernel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace mirrox::host {

namespace {

template <typename Call>
auto Retried(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result < 0 ? -errno : result;
}

class LinuxKernel : public Kernel {
 public:
  int Open(const std::string& path, int flags) override {
    return Retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC); });
  }
  void Close(int fd) override { ::close(fd); }
  ssize_t Pread(int fd, void* buffer, size_t bytes, off_t offset) override {
    return Retried([&] { return ::pread(fd, buffer, bytes, offset); });
  }
  ssize_t Pwrite(int fd, const void* buffer, size_t bytes, off_t offset) override {
    return Retried([&] { return ::pwrite(fd, buffer, bytes, offset); });
  }
  int Fsync(int fd) override {
    return Retried([&] { return ::fsync(fd); });
  }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return Retried([&] { return ::ioctl(fd, request, argument); });
  }
  std::string ReadAttribute(const std::string& path) override {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
  }
  bool WriteAttribute(const std::string& path, const std::string& text) override {
    std::ofstream file(path);
    file << text;
    file.flush();
    return static_cast<bool>(file);
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Kernel& SystemKernel() {
  static LinuxKernel kernel;
  return kernel;
}

}  // namespace mirrox::host
