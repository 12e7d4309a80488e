#pragma once

// The account of a run, `ventrel-setup.log` in the user's temp folder: the one thing a support
// engineer gets from a machine they cannot see, so it must say what failed, where and why, and it
// must never be the reason anything fails. The installer, the host build and ventrel-call all
// write it (run_log::start at their start, run_log::finish at their end); anything in between may
// add to it from any thread.
//
// The shape of it:
// - One event a line, UTF-8: milliseconds since the start, the system's id of the thread (as a
//   debugger or a crash dump shows it), the event. A text that would break a line is escaped; a
//   text that is not UTF-8 has its invalid bytes replaced.
// - Buffered: events go to the disk at each step (run_log::step, flush) and at the end, never per
//   file of an unpack, so that writing it costs the unpack nothing.
// - Bounded: at most kRunLogMaxBytes. The head of a run (versions, system, its first calls) stays;
//   past kRunLogHeadBytes only the run's last lines are kept, after one line that says how many
//   were left out. The file is rewritten from the head's end once per half of the room the tail
//   has, not at every line.
// - The previous run's account is kept as `ventrel-setup.1.log`.
// - Never in the way: the file is made afresh, never opened where it already is, so a link planted
//   at its name is never followed; a temp folder that cannot take it, or a disk that fills, only
//   ends the account, without a word and without failing anything.
// - Two at once: a lock on the temp folder (platform/log_file.h) says whose the name is. A second
//   run started while the first still runs writes `ventrel-setup-<pid>.log` instead: waiting would
//   hold an installer up behind another one that may hang, and two writers would interleave.
//
// What it holds is what the user gave us and what the system answered: paths, versions, system
// texts, process names and ids. Nothing else about the user or the machine.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/command.h"
#include "platform/log_file.h"
#include "platform/result.h"

namespace ventrel {

inline constexpr std::size_t kRunLogMaxBytes = 1 << 20;
inline constexpr std::size_t kRunLogHeadBytes = 256 << 10;
// The longest event kept whole; a longer one is cut at a character's end, and says so.
inline constexpr std::size_t kRunLogLongestEvent = 8 << 10;

// One line of the log for `event`, its time and its thread, with the line's end.
std::string run_log_line(std::uint64_t milliseconds, std::uint64_t thread, std::string_view event);

// Lines into one log file within the bounds above. Not thread-safe: run_log:: below serialises
// it. Once a write fails, it writes nothing more.
class RunLogWriter {
 public:
  explicit RunLogWriter(std::unique_ptr<LogFile> file, std::size_t max_bytes = kRunLogMaxBytes,
                        std::size_t head_bytes = kRunLogHeadBytes);
  // One whole line, its end included; kept until flush().
  void add(std::string line);
  void flush();
  bool writing() const { return file_ && !failed_; }

 private:
  void write(bool ok);

  std::unique_ptr<LogFile> file_;
  bool failed_ = false;
  std::size_t max_bytes_;
  std::size_t head_bytes_;
  std::string head_pending_;
  std::size_t head_size_ = 0;  // of the head's lines, written or pending
  bool head_full_ = false;
  std::deque<std::string> tail_;  // every line after the head that is still kept
  std::size_t tail_size_ = 0;
  std::size_t tail_written_ = 0;  // lines of tail_ already in the file
  std::uint64_t left_out_ = 0;
  bool rewrite_tail_ = false;
};

namespace run_log {

// Starts this run's account for `program` ("ventrel-setup", "ventrel-call"): the file, and its
// head: the program and its version, the system, then (from a thread of its own, as it reads the
// whole payload) the payload's size, SHA-256 and version label. Does nothing while a run is
// being logged already.
void start(std::string_view program);
// One event; nothing while no run is logged.
void note(std::string_view event);
// One event that ends a step: it and everything before it go to the disk now.
void step(std::string_view event);
void flush();
// A command's answer after `milliseconds`; the last one is the run's final answer.
void answer(std::string_view command, const CommandResult& result, std::uint64_t milliseconds);
// The end: the final answer and the exit status, then the file is closed and the name let go.
void finish(int exit_status);
// The file of the run being logged; empty when there is none.
std::string path();

// The wording of the events other places report, so the log reads the same wherever they happen.
// A held operation about to be tried again: what and where, the system's text, the pause and what
// is left of the budget after it.
void held_retry(std::string_view operation, const Error& error, std::uint32_t pause_ms, std::uint32_t budget_left_ms);
// Something of ours that could not be removed, left for a later run.
void leftover(std::string_view path, const Error& error);

// One step of a command, timed: its end, with how long it took and its error if it failed, goes
// to the disk at once.
class Step {
 public:
  explicit Step(std::string name);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  // Ends the step with its outcome and answers that outcome, so that `return step.end(status);`
  // reads as it does without a log.
  Status end(Status outcome);

 private:
  std::string name_;
  std::chrono::steady_clock::time_point started_;
  bool ended_ = false;
};

}  // namespace run_log

}  // namespace ventrel
