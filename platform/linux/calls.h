#pragma once

// The system calls of the Linux platform layer, one primitive each. The tests build these files
// a second time with MP3TRANSLIT_SYSCALL defined from outside, routing every call that reads or
// changes the folder through stand-ins that can refuse a call, change what a status call answers,
// or change the folder just before a call.

#include <unistd.h>

#ifndef MP3TRANSLIT_SYSCALL
#define MP3TRANSLIT_SYSCALL(name) ::name  // NOLINT(cppcoreguidelines-macro-usage): the seam's hook
#endif

namespace platform::linux_calls {

// Owns one open descriptor (or none: -1) and closes it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  void Close() { Reset(-1); }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace platform::linux_calls
