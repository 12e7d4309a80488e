#pragma once

// Owners of the Windows API's handles: each closes what it holds when it goes, so no early return
// leaks one. The error texts of the calls that make them come with it (errors.h).

#include <windows.h>

#include <utility>

#include "platform/result.h"
#include "platform/win32/errors.h"

namespace ventrel {

// A kernel handle (file, pipe, process, thread, mutex). Both null and INVALID_HANDLE_VALUE mean
// "none", as the functions that make handles answer one or the other.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Closes the handle now.
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  // Hands the handle over without closing it.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// An open registry key.
class RegistryKeyHandle {
 public:
  RegistryKeyHandle() = default;
  explicit RegistryKeyHandle(HKEY key) : key_(key) {}
  ~RegistryKeyHandle() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKeyHandle(const RegistryKeyHandle&) = delete;
  RegistryKeyHandle& operator=(const RegistryKeyHandle&) = delete;

  HKEY get() const { return key_; }
  // Where RegOpenKeyExW and RegCreateKeyExW put the key they open; only for an empty owner.
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace ventrel
