#pragma once

// For the operations of the platform that carry on past the parts they cannot do (removing a tree
// goes on past an entry that another process holds) and answer one error at the end.

#include <optional>
#include <utility>

#include "platform/result.h"

namespace ventrel {

class FirstError {
 public:
  void note(Error error) {
    if (!error.held && !lasting_) lasting_ = error;
    if (!first_) first_ = std::move(error);
  }
  bool any() const { return first_.has_value(); }
  // The first error that trying again would not cure, else the first held one: a caller that
  // retries held errors does not wait on what no wait can mend.
  Status status() const {
    if (lasting_) return *lasting_;
    if (first_) return *first_;
    return {};
  }

 private:
  std::optional<Error> first_;
  std::optional<Error> lasting_;
};

}  // namespace ventrel
