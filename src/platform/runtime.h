#pragma once
// Run-time services: the bounded heap and the exit-procedure chain.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mirrox::platform {

// The exit codes: a run that ended as the operator asked, a run that failed
// (a fatal error, a confirmed Escape, differences found), a command line
// that was refused or only asked for help, and under --rescue a copy made
// with sectors that stayed lost.
enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitDamaged = 3 };

// What ended the program, as it told the run time: a plain end, or a fatal
// error or a refused command line with the message it showed.
enum class ExitCause : uint8_t { kHalt, kFatalError, kSyntaxError };

// Thrown by Runtime::Halt; the entry point catches it and runs the exit chain.
// Nothing between may swallow it.
struct ProgramExit {
  int code;
  ExitCause cause = ExitCause::kHalt;
  std::string message;
};

class Runtime {
 public:
  using ExitProc = std::function<void()>;
  // Decides what a heap request that cannot be met does: kHeapYieldsNothing
  // yields nullptr, anything else ends the program with run-time error 203.
  using HeapErrorHook = std::function<int(uint32_t bytes)>;
  static constexpr int kHeapYieldsNothing = 1;
  static constexpr int kHeapOverflowCode = 203;

  explicit Runtime(uint32_t heap_bytes);

  uint8_t* Allocate(uint32_t bytes);
  void Free(uint8_t* block, uint32_t bytes);
  uint32_t TotalFree() const;
  uint32_t Mark() const { return top_; }
  void Release(uint32_t mark);
  void SetHeapErrorHook(HeapErrorHook hook) { heap_error_ = std::move(hook); }

  // The head of the exit-procedure chain; an exit procedure that runs puts
  // the previous head back itself.
  ExitProc exitProc;

  [[noreturn]] void Halt(int code, ExitCause cause = ExitCause::kHalt, std::string message = {});
  // Runs the chain until it is empty; a procedure that halts changes the code.
  int RunExitChain(int code);

 private:
  // Not cleared: as on the PC a new block holds what was there, and the
  // host's pages are touched only when the program uses them.
  std::unique_ptr<uint8_t[]> arena_;
  uint32_t arena_bytes_;
  uint32_t top_ = 0;
  std::map<uint32_t, uint32_t> free_;  // offset -> size, all below top_
  HeapErrorHook heap_error_;
};

}  // namespace mirrox::platform
