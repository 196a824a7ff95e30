#pragma once
// The host's one way to fail: an operation returns a Result, which holds its
// value or the reason it failed in words ("No such file or directory",
// "track record at byte 1234: mode 9 is not 0 to 5"). Who shows the reason,
// and which exit it becomes, is the caller's choice.

#include <string>
#include <utility>
#include <variant>

namespace mirrox::host {

struct Failure {
  std::string reason;
  // The system's error number (errno) behind the failure; 0 when none is.
  int errorNumber = 0;
};

// The failure of a system call that set `error` (an errno value): its words
// and its number, for a caller that maps the number to a status of its own.
Failure FailureOfErrno(int error);

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  // Empty when the operation succeeded.
  const std::string& Reason() const {
    static const std::string kNone;
    return Ok() ? kNone : std::get<1>(state_).reason;
  }
  // The failed system call's errno; 0 when the operation succeeded or no
  // system call's errno is behind the failure.
  int ErrorNumber() const { return Ok() ? 0 : std::get<1>(state_).errorNumber; }
  // The failure, passed on as the caller's own.
  Failure Failed() const { return Ok() ? Failure{} : std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}  // NOLINT

  bool Ok() const { return !failed_; }
  explicit operator bool() const { return Ok(); }
  const std::string& Reason() const { return failure_.reason; }
  int ErrorNumber() const { return failure_.errorNumber; }
  Failure Failed() const { return failure_; }

 private:
  Failure failure_;  // empty while the operation succeeded
  bool failed_ = false;
};

}  // namespace mirrox::host
