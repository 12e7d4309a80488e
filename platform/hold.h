#pragma once

// What a failed file call was doing, for each platform's one decision whether the failure is
// another process's hold that a wait can end (Error::held): `is_hold` and its table in
// platform/win32/errors.cpp and platform/posix/errors.cpp. The same code can mean a hold for one
// operation and a lasting refusal for another: on Windows "access denied" is what a rename meets
// while a file below is open, and also what it meets at a folder it can never replace.

#include <cstddef>
#include <optional>

namespace ventrel {

enum class FileOperation {
  other,   // anything not named below: opening, reading, writing, listing
  create,  // making a file in a place that something stands in
  rename,  // moving an entry, replacing what stands at the new name
  remove,  // deleting an entry
};

// What stood where the operation acted: for a rename, at the new name; otherwise the entry itself.
enum class TargetKind {
  unknown,         // not looked at, or nothing there
  file,
  read_only_file,
  folder,
  emptied_folder,  // a folder whose removal follows the removal of everything it listed
};

// One row of a platform's table: the code, met by the operation (any where none is named) at the
// target (likewise), is a hold or is none.
template <class Code>
struct HoldRule {
  Code code;
  std::optional<FileOperation> operation;
  std::optional<TargetKind> target;
  bool held;
};

inline constexpr std::nullopt_t kAnyOperation = std::nullopt;
inline constexpr std::nullopt_t kAnyTarget = std::nullopt;

// The first row that matches decides; a code in no row is no hold.
template <class Code, std::size_t N>
constexpr bool held_by_rules(const HoldRule<Code> (&rules)[N], Code code, FileOperation operation, TargetKind target) {
  for (const HoldRule<Code>& rule : rules) {
    if (rule.code == code && (!rule.operation || *rule.operation == operation) && (!rule.target || *rule.target == target)) {
      return rule.held;
    }
  }
  return false;
}

}  // namespace ventrel
