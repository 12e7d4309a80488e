#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ventrel {

// A failed operation, described by one line of text: for an operating-system error the system's
// message with " (os error N)" appended, otherwise the failing component's own description.
struct Error {
  std::string text;
  // Another process holds what the operation needed (a scanner, an indexer, a program with the
  // file open): the same call may well succeed a moment later. Only the platform sets it.
  bool held = false;
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success or an Error, for operations without a value.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace ventrel
