#include "platform/runtime.h"

namespace mirrox::platform {

Runtime::Runtime(uint32_t heap_bytes) : arena_(new uint8_t[heap_bytes]), arena_bytes_(heap_bytes) {}

uint8_t* Runtime::Allocate(uint32_t bytes) {
  // First fit by lowest offset: taking 100 bytes from a 300-byte gap at 0 leaves 200 free at 100.
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < bytes) continue;
    const uint32_t offset = it->first;
    const uint32_t rest = it->second - bytes;
    free_.erase(it);
    if (rest > 0) free_[offset + bytes] = rest;
    return arena_.get() + offset;
  }
  if (arena_bytes_ - top_ >= bytes) {
    uint8_t* block = arena_.get() + top_;
    top_ += bytes;
    return block;
  }
  if (heap_error_ && heap_error_(bytes) == kHeapYieldsNothing) return nullptr;
  Halt(kHeapOverflowCode);
}

void Runtime::Free(uint8_t* block, uint32_t bytes) {
  auto offset = static_cast<uint32_t>(block - arena_.get());
  if (bytes == 0 || offset >= top_) return;
  auto next = free_.find(offset + bytes);
  if (next != free_.end()) {
    bytes += next->second;
    free_.erase(next);
  }
  auto it = free_.lower_bound(offset);
  if (it != free_.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second == offset) {
      offset = prev->first;
      bytes += prev->second;
      free_.erase(prev);
    }
  }
  // A block that reaches top_ lowers it instead of being listed: with top_ 300 and 100..200 free,
  // freeing 200..300 sets top_ to 100.
  if (offset + bytes == top_) {
    top_ = offset;
  } else {
    free_[offset] = bytes;
  }
}

uint32_t Runtime::TotalFree() const {
  auto total = static_cast<uint32_t>(arena_bytes_) - top_;
  for (const auto& [offset, size] : free_) total += size;
  return total;
}

void Runtime::Release(uint32_t mark) {
  if (mark >= top_) return;
  top_ = mark;
  while (!free_.empty()) {
    auto last = std::prev(free_.end());
    if (last->first >= top_) {
      free_.erase(last);
    } else if (last->first + last->second > top_) {
      // A gap that straddles the mark now touches the top, so top_ drops to its start.
      top_ = last->first;
      free_.erase(last);
    } else {
      break;
    }
  }
}

void Runtime::Halt(int code, ExitCause cause, std::string message) {
  throw ProgramExit{code, cause, std::move(message)};
}

int Runtime::RunExitChain(int code) {
  while (exitProc) {
    // The head is cleared before the call, so the loop ends unless the procedure puts another one
    // in.
    ExitProc proc = std::move(exitProc);
    exitProc = nullptr;
    try {
      proc();
    } catch (const ProgramExit& exit) {
      code = exit.code;
    }
  }
  return code;
}

}  // namespace mirrox::platform
