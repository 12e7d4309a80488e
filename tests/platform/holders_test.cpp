/*
 * Checks that processes_holding() names a process that has a file open, whether asked about the
 * file or a folder above it, and that it names no one for paths nobody holds. Each platform's test
 * starts a second process that opens the file, waits for its signal, asks, lets it go and asks
 * again. The signal has to come first, since an earlier question could be put before the file is
 * open. On Windows the two processes signal through files, elsewhere through a pair of pipes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include "platform/win32/system_function.h"
#endif
#include "tests/support/sample_app.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

bool lists(const std::vector<FileHolder>& holders, std::uint32_t process_id, const std::string& name) {
  // Id and name must match in the same entry; other holders in the list do no harm.
  return std::any_of(holders.begin(), holders.end(),
                     [&](const FileHolder& h) { return h.process_id == process_id && h.name == name; });
}

#ifdef _WIN32

// Another program holds the file. The Restart Manager names it; Wine's answers nothing.
TEST(ProcessesHolding, NameTheProgramThatHasTheFileOpen) {
  testing::ScratchDir scratch;
  Platform& platform = system_platform();
  const std::string file = scratch / "held/quillo.dll";
  ASSERT_TRUE(platform.create_directories(scratch / "held"));
  testing::write_all(file, "x");
  const std::string ready = scratch / "ready";
  const std::string release = scratch / "release";
  testing::SampleApp holder(VENTREL_HOLD_FILE_EXE, {"\"" + file + "\"", "\"" + ready + "\"", "\"" + release + "\""});
  ASSERT_TRUE(holder.started());
  // Gives up after 6000 sleeps of 10 ms, about a minute. The assertion below tells a holder that
  // is ready from a wait that ran out.
  for (int waited = 0; waited < 6000 && platform.entry_kind(ready) == EntryKind::missing; ++waited) Sleep(10);
  ASSERT_NE(platform.entry_kind(ready), EntryKind::missing);

  const std::vector<FileHolder> of_file = platform.processes_holding(file);
  const std::vector<FileHolder> of_folder = platform.processes_holding(scratch / "held");
  if (win32::running_on_wine()) {
    EXPECT_TRUE(of_file.empty() && of_folder.empty());
  } else {
    const auto id = static_cast<std::uint32_t>(holder.id());
    EXPECT_TRUE(lists(of_file, id, "hold-file.exe"));
    EXPECT_TRUE(lists(of_folder, id, "hold-file.exe"));
  }
  testing::write_all(release, "");
  // The holder must have ended before the next question, or it could still be listed.
  EXPECT_EQ(holder.exit_code(60000), 0);
  EXPECT_TRUE(platform.processes_holding(file).empty());
  EXPECT_TRUE(platform.processes_holding(scratch / "missing").empty());
}

#else

// A forked child keeps its parent's command name.
std::string own_name() {
  const std::string comm = testing::read_all("/proc/self/comm");
  // The kernel ends the name with a line break, which would spoil the comparison.
  return comm.substr(0, comm.find('\n'));
}

// A child process holds the file: it is named for the file and for every folder above it, and
// no one is named once it lets go.
TEST(ProcessesHolding, NameTheProcessThatHasTheFileOpen) {
  testing::ScratchDir scratch;
  Platform& platform = system_platform();
  ASSERT_TRUE(platform.create_directories(scratch / "held/deep"));
  const std::string file = scratch / "held/deep/quillo.dll";
  testing::write_all(file, "x");
  testing::write_all(scratch / "free.txt", "x");
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int held = ::open(file.c_str(), O_RDONLY);
    // A failed open is reported as 'n', so that the parent fails on the byte and does not go on to
    // ask about a file nobody holds. The child leaves through _exit(), which runs no destructors,
    // so its copy of scratch does not clean up under the parent.
    char byte = held >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  const auto id = static_cast<std::uint32_t>(child);
  EXPECT_TRUE(lists(platform.processes_holding(file), id, own_name()));
  EXPECT_TRUE(lists(platform.processes_holding(scratch / "held"), id, own_name()));
  // Another spelling of the same folder must find the same holder.
  EXPECT_TRUE(lists(platform.processes_holding(scratch.path() + "/./held/"), id, own_name()));
  EXPECT_TRUE(platform.processes_holding(scratch / "free.txt").empty());
  // "hel" is the start of the text "held" but no folder above the file: a plain prefix match would
  // wrongly name the child.
  EXPECT_TRUE(platform.processes_holding(scratch / "hel").empty());

  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // waitpid() has returned, so the child is gone and its descriptor with it.
  EXPECT_FALSE(lists(platform.processes_holding(file), id, own_name()));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

#endif

}  // namespace
}  // namespace ventrel
