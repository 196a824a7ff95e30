#pragma once
// Everything written to a stdio stream, caught in memory.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mirrox::testing {

class Captured {
 public:
  Captured() : file_(open_memstream(&data_, &size_)) {}
  ~Captured() {
    if (file_) std::fclose(file_);
    std::free(data_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }
  // What was written since the last call.
  std::string Next() {
    std::string text = Text();
    std::string next = text.substr(taken_);
    taken_ = text.size();
    return next;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t taken_ = 0;
  std::FILE* file_;
};

}  // namespace mirrox::testing
