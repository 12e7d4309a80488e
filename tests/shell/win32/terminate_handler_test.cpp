#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

namespace {

// An exception leaving a noexcept function ends the program through the terminate handler, as an
// uncaught one does. (A death test catches what its statement throws, hence the noexcept.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
template <typename Exception>
void throw_uncaught(Exception exception) noexcept {
  throw exception;
}
#pragma GCC diagnostic pop

struct Custom {};

// Each case runs in a child process (a death test); its stderr must say what GCC's own handler
// says, the type as its mangled name. (The patterns are gtest's simple regular expressions: \s
// also takes the \r the C runtime writes before \n.)
TEST(TerminateHandler, SaysWhatWasThrown) {
  EXPECT_DEATH(throw_uncaught(std::runtime_error("the disk is full")),
               "terminate called after throwing an instance of 'St13runtime_error'\\s+  what\\(\\):  the disk is full\\s");
  EXPECT_DEATH(throw_uncaught(42), "terminate called after throwing an instance of 'i'\\s");
  EXPECT_DEATH(std::terminate(), "terminate called without an active exception\\s");
}

TEST(TerminateHandler, ANonStandardExceptionHasNoWhatLine) {
  EXPECT_DEATH(throw_uncaught(Custom()), "terminate called after throwing an instance of 'N.*6CustomE'\\s*$");
}

}  // namespace
