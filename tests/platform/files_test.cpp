// The file code of platform/win32/ and platform/posix/: removing, replacing and telling links on a
// disk where other processes hold files (a scanner, an indexer, a program with a file open), and
// what counts as such a hold (errors.cpp); and a write whose close fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_platform.h"

#ifdef _WIN32
#include "platform/win32/delete_rename.h"
#include "platform/win32/entry_paths.h"
#include "platform/win32/errors.h"
#include "platform/win32/links.h"
#include "platform/win32/system_function.h"
#include "platform/win32/tree_removal.h"
#include "platform/win32/wide.h"
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errors.h"
#endif

#ifndef _WIN32
namespace {
// Done once, by the process's next unlinkat of an entry of this name, just before it: what another
// process might do at that instant. The code under test removes every entry with unlinkat.
struct UnlinkHook {
  std::string name;
  std::function<void(int folder)> action;
};
std::optional<UnlinkHook> unlink_hook;
}  // namespace

extern "C" int unlinkat(int folder, const char* name, int flags) noexcept {
  using Call = int (*)(int, const char*, int);
  static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "unlinkat"));
  if (unlink_hook && unlink_hook->name == name) {
    std::function<void(int)> action = std::move(unlink_hook->action);
    unlink_hook.reset();
    action(folder);
  }
  return next(folder, name, flags);
}

// Makes the process's next close of a descriptor open on a file of this name fail with EIO after
// letting the descriptor go, as a close does on NFS or on a full disk that allocates blocks only
// when the file is closed: what was written may be lost.
const char* close_fails_for = nullptr;

extern "C" int close(int fd) {
  using Call = int (*)(int);
  static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "close"));
  if (close_fails_for) {
    char target[4096];
    ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    std::string_view opened(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    if (opened.ends_with("/" + std::string(close_fails_for))) {
      close_fails_for = nullptr;
      next(fd);
      errno = EIO;
      return -1;
    }
  }
  return next(fd);
}
#endif

namespace ventrel {
namespace {

using Paths = std::vector<std::string>;

// What is left beneath `root`: relative paths with '/', sorted.
Paths left_in(const std::string& root) {
  namespace fs = std::filesystem;
  Paths left;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    left.push_back(fs::relative(it->path(), root).generic_string());
  }
  std::sort(left.begin(), left.end());
  return left;
}

// A tree a few levels deep; the cases hold entries of "held/", listed between others.
void make_tree(Platform& platform, const testing::ScratchDir& dir) {
  for (const char* folder : {"tree/a/b/c", "tree/held", "tree/z"}) ASSERT_TRUE(platform.create_directories(dir / folder));
  for (const char* file : {"tree/f", "tree/a/f", "tree/a/b/c/f", "tree/z/f", "tree/held/a", "tree/held/x", "tree/held/z"}) {
    testing::write_all(dir / file, file);
  }
}

#ifdef _WIN32
using win32::FileSemantics;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Another opener of an entry, as a scanner or an indexer holds one.
class Holder {
 public:
  Holder(const std::string& path, DWORD share)
      : handle_(CreateFileW(to_wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr)) {}
  ~Holder() { release(); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  // What the holder reads through its handle, from the start.
  std::string read() {
    char buffer[64];
    DWORD read = 0;
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(handle_, buffer, sizeof buffer, &read, nullptr)) return "(read failed)";
    return std::string(buffer, read);
  }

 private:
  HANDLE handle_;
};

// Whether the system takes the POSIX-semantics class `kind` (21: delete, 22: rename) for a file of
// the test's folder: asked of the system directly, not of the code under test.
bool system_takes(const testing::ScratchDir& dir, int kind) {
  std::string probe = dir / "probe";
  testing::write_all(probe, "p");
  HANDLE file = CreateFileW(to_wide(probe).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  std::wstring to = to_wide(dir / "probe-renamed");
  std::vector<ULONGLONG> buffer(64 + to.size());
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  *reinterpret_cast<DWORD*>(info) = 0x1 | 0x2;  // delete, or replace, with POSIX semantics
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::copy(to.begin(), to.end(), info->FileName);
  DWORD size = kind == 21 ? sizeof(DWORD) : static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG));
  bool taken = SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kind), info, size);
  CloseHandle(file);
  DeleteFileW(to_wide(probe).c_str());
  DeleteFileW(to.c_str());
  return taken;
}

// The calls of the code under test for one case, put back to their default at the end.
class ScopedSemantics {
 public:
  explicit ScopedSemantics(FileSemantics semantics) { win32::set_file_semantics(semantics); }
  ~ScopedSemantics() { win32::set_file_semantics(FileSemantics::posix_where_supported); }
};

const char* name_of(FileSemantics semantics) {
  return semantics == FileSemantics::older_calls ? "older calls" : "POSIX semantics where taken";
}
#endif

// Runs `body` once for each kind of call the code under test makes: on Windows with the POSIX
// forms where the system takes them, and with the older calls; on the stand-in once.
void with_each_semantics(const std::function<void()>& body) {
#ifdef _WIN32
  for (FileSemantics semantics : {FileSemantics::posix_where_supported, FileSemantics::older_calls}) {
    SCOPED_TRACE(name_of(semantics));
    ScopedSemantics scoped(semantics);
    body();
  }
#else
  body();
#endif
}

// An entry that cannot go stops nothing else: the rest of the tree goes, the entry (with the
// folders above it) stays, and its error is answered; once it can go, the next removal finishes.
TEST(HeldEntries, RemoveTreeCarriesOnPastWhatCannotGo) {
  struct Case {
    const char* name;
    // Makes an entry of the tree impossible to remove; answers how to undo that, or nothing where
    // the system cannot.
    std::function<std::function<void()>(const testing::ScratchDir&)> hold;
    Paths left;
    bool held;
    std::string code;
  };
#ifdef _WIN32
  auto holder = [](const char* entry, DWORD share) {
    return [=](const testing::ScratchDir& dir) -> std::function<void()> {
      auto held = std::make_shared<Holder>(dir / entry, share);
      if (!held->valid()) return nullptr;
      return [held] { held->release(); };
    };
  };
  const std::vector<Case> cases = {
      {"a file open without delete sharing", holder("tree/held/x", kShareNoDelete), {"held", "held/x"}, true, "(os error 32)"},
      // As a process's working folder is held: what is in it still goes.
      {"a folder open without delete sharing", holder("tree/held", kShareNoDelete), {"held"}, true, "(os error 32)"},
  };
#else
  auto immutable = [](const char* entry) {
    return [=](const testing::ScratchDir& dir) -> std::function<void()> {
      std::string path = *entry ? dir / entry : dir.path();
      if (!testing::set_immutable(path, true)) return nullptr;
      return [path] { testing::set_immutable(path, false); };
    };
  };
  const std::vector<Case> cases = {
      {"an immutable file", immutable("tree/held/x"), {"held", "held/x"}, false, "(os error 1)"},
      {"an immutable folder", immutable("tree/held"), {"held", "held/a", "held/x", "held/z"}, false, "(os error 1)"},
      // Everything in the tree goes; the tree itself cannot leave its folder.
      {"the folder holding the tree immutable", immutable(""), {}, false, "(os error 1)"},
  };
#endif
  with_each_semantics([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      testing::ScratchDir dir;
      Platform& platform = system_platform();
      make_tree(platform, dir);
      std::function<void()> release = c.hold(dir);
      if (!release) GTEST_SKIP() << "this system cannot hold " << c.name;
      Status removed = platform.remove_tree(dir / "tree");
      Paths left = left_in(dir / "tree");
      EntryKind tree = platform.entry_kind(dir / "tree");
      release();
      ASSERT_FALSE(removed);
      EXPECT_EQ(tree, EntryKind::directory);
      EXPECT_EQ(removed.error().held, c.held) << removed.error().text;
      EXPECT_NE(removed.error().text.find(c.code), std::string::npos) << removed.error().text;
      EXPECT_EQ(left, c.left);
      Status again = platform.remove_tree(dir / "tree");
      ASSERT_TRUE(again) << again.error().text;
      EXPECT_EQ(platform.entry_kind(dir / "tree"), EntryKind::missing);
    }
  });
}

#ifndef _WIN32
// A file made in a folder after the removal listed it (another process writing there at that
// instant) keeps that folder and the ones above it. No entry the removal tried failed to go, yet
// the removal did not remove the tree, and says so.
TEST(HeldEntries, RemoveTreeSaysSoWhenSomethingMadeMeanwhileKeepsAFolder) {
  testing::ScratchDir dir;
  Platform& platform = system_platform();
  make_tree(platform, dir);
  bool made = false;
  unlink_hook = UnlinkHook{"x", [&](int folder) {
                             int file = ::openat(folder, "made meanwhile", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                             made = file >= 0 && ::close(file) == 0;
                           }};
  Status removed = platform.remove_tree(dir / "tree");
  unlink_hook.reset();
  ASSERT_TRUE(made);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().text.find("(os error " + std::to_string(ENOTEMPTY) + ")"), std::string::npos)
      << removed.error().text;
  EXPECT_FALSE(removed.error().held);
  EXPECT_EQ(left_in(dir / "tree"), (Paths{"held", "held/made meanwhile"}));
  Status again = platform.remove_tree(dir / "tree");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(platform.entry_kind(dir / "tree"), EntryKind::missing);
}
#endif

#ifndef _WIN32
// A file whose close fails is not written, however small: the caller hears the system's error
// and does not go on as if the file held what it was given.
TEST(WrittenFiles, AFailedCloseFailsTheWrite) {
  struct Case {
    const char* name;
    std::function<Status(Platform&, const std::string&)> write;
  };
  const Case cases[] = {
      {"write_file", [](Platform& platform, const std::string& path) { return platform.write_file(path, "small"); }},
      {"create_file, then close",
       [](Platform& platform, const std::string& path) -> Status {
         Result<std::unique_ptr<OutputFile>> file = platform.create_file(path);
         if (!file) return file.error();
         if (Status written = (*file)->write("small"); !written) return written;
         return (*file)->close();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    close_fails_for = "written.json";
    Status written = c.write(system_platform(), dir / "written.json");
    const bool closed = close_fails_for == nullptr;
    close_fails_for = nullptr;
    ASSERT_TRUE(closed) << "the file was never closed";
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text.find("(os error " + std::to_string(EIO) + ")"), std::string::npos)
        << written.error().text;
  }
}
#endif

// remove_entry takes a folder only when it is empty: the installer relies on that to leave a
// folder of the user's alone.
TEST(HeldEntries, RemoveEntryTakesOnlyAnEmptyFolder) {
  testing::ScratchDir dir;
  Platform& platform = system_platform();
  ASSERT_TRUE(platform.create_directories(dir / "full/inner"));
  testing::write_all(dir / "full/f", "f");
  EXPECT_FALSE(platform.remove_entry(dir / "full"));
  EXPECT_EQ(left_in(dir / "full"), (Paths{"f", "inner"}));
  ASSERT_TRUE(platform.remove_entry(dir / "full/inner"));
  ASSERT_TRUE(platform.remove_entry(dir / "full/f"));
  ASSERT_TRUE(platform.remove_entry(dir / "full"));
  EXPECT_EQ(platform.entry_kind(dir / "full"), EntryKind::missing);
}

// A folder is never replaced by a file: Windows says "access denied", as it does for a hold, but no
// wait mends that, so the error is not marked held (a caller would retry it in vain).
TEST(HeldEntries, AFolderInTheWayIsNoHold) {
  with_each_semantics([] {
    testing::ScratchDir dir;
    Platform& platform = system_platform();
    ASSERT_TRUE(platform.create_directories(dir / "folder/inner"));
    testing::write_all(dir / "file", "f");
    Status renamed = platform.rename_entry(dir / "file", dir / "folder");
    ASSERT_FALSE(renamed);
    EXPECT_FALSE(renamed.error().held) << renamed.error().text;
    std::unique_ptr<Directory> top = std::move(*platform.open_directory(dir.path()));
    Result<std::unique_ptr<OutputFile>> created = platform.create_file_in(*top, "folder");
    ASSERT_FALSE(created);
    EXPECT_FALSE(created.error().held) << created.error().text;
    EXPECT_EQ(left_in(dir / "folder"), (Paths{"inner"}));
    EXPECT_EQ(testing::read_all(dir / "file"), "f");
  });
}

// The one decision of what counts as a hold, from the code, the operation and what stood at its
// target: a failure that a wait can end, and only that, is held.
TEST(HeldEntries, AHoldIsWhatAWaitCanEnd) {
  struct Case {
    std::uint32_t code;
    FileOperation operation;
    TargetKind target;
    bool held;
  };
#ifdef _WIN32
  const Case cases[] = {
      // The file in the way, or one inside the folder being moved, is open without delete sharing.
      {ERROR_ACCESS_DENIED, FileOperation::rename, TargetKind::file, true},
      {ERROR_ACCESS_DENIED, FileOperation::rename, TargetKind::unknown, true},
      {ERROR_SHARING_VIOLATION, FileOperation::rename, TargetKind::read_only_file, true},
      // Neither a folder nor a read-only file is ever replaced.
      {ERROR_ACCESS_DENIED, FileOperation::rename, TargetKind::folder, false},
      {ERROR_ACCESS_DENIED, FileOperation::rename, TargetKind::read_only_file, false},
      {ERROR_ACCESS_DENIED, FileOperation::create, TargetKind::folder, false},
      // A delete clears the attribute first: what stops it is another process.
      {ERROR_ACCESS_DENIED, FileOperation::remove, TargetKind::read_only_file, true},
      // Entries deleted while open keep an emptied folder until their holders let go; a folder
      // that still holds entries of its own keeps them.
      {ERROR_DIR_NOT_EMPTY, FileOperation::remove, TargetKind::emptied_folder, true},
      {ERROR_DIR_NOT_EMPTY, FileOperation::remove, TargetKind::folder, false},
      {ERROR_DISK_FULL, FileOperation::other, TargetKind::unknown, false},
  };
  EXPECT_EQ(target_kind(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), TargetKind::read_only_file);
  EXPECT_EQ(target_kind(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY), TargetKind::folder);
  EXPECT_EQ(target_kind(INVALID_FILE_ATTRIBUTES), TargetKind::unknown);
#else
  const Case cases[] = {
      {EBUSY, FileOperation::rename, TargetKind::folder, true},
      {ETXTBSY, FileOperation::create, TargetKind::file, true},
      // An immutable entry stays so.
      {EPERM, FileOperation::rename, TargetKind::read_only_file, false},
      {ENOTEMPTY, FileOperation::remove, TargetKind::emptied_folder, false},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(system_error_text(c.code) + " " + std::to_string(static_cast<int>(c.operation)) + " " +
                 std::to_string(static_cast<int>(c.target)));
    EXPECT_EQ(is_hold(c.code, c.operation, c.target), c.held);
  }
}

#ifdef _WIN32
// Windows will not rename over a file with the read-only attribute (neither call does unless told
// to ignore it): "access denied" that no wait mends, so it is not held, and both files stay as
// they were. Wine's rename replaces the file.
TEST(HeldEntries, AReadOnlyFileInTheWayIsNoHold) {
  with_each_semantics([] {
    testing::ScratchDir dir;
    Platform& platform = system_platform();
    std::string record = dir / "record.json", fresh = dir / "record.json.new";
    testing::write_all(record, "old");
    testing::write_all(fresh, "new");
    ASSERT_TRUE(SetFileAttributesW(to_wide(record).c_str(), FILE_ATTRIBUTE_READONLY));
    Status renamed = platform.rename_entry(fresh, record);
    SetFileAttributesW(to_wide(record).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (win32::running_on_wine()) {
      ASSERT_TRUE(renamed) << renamed.error().text;
      EXPECT_EQ(testing::read_all(record), "new");
      return;
    }
    ASSERT_FALSE(renamed);
    EXPECT_FALSE(renamed.error().held) << renamed.error().text;
    EXPECT_EQ(testing::read_all(record), "old");
    EXPECT_EQ(testing::read_all(fresh), "new");
  });
}

// What another process removes between the listing of its folder and its opening has gone, as the
// removal wants: no error, as on the stand-in, and the folder above still goes.
TEST(HeldEntries, RemoveTreePassesOverWhatWentSinceTheListing) {
  with_each_semantics([] {
    testing::ScratchDir dir;
    Platform& platform = system_platform();
    make_tree(platform, dir);
    bool listed_once = false;
    auto list_then_remove = [&](HANDLE folder) {
      Result<std::vector<win32::ListedEntry>> listed = win32::list_folder(folder);
      // The top folder is listed first: a file and a folder of it go.
      if (!listed_once) {
        listed_once = true;
        EXPECT_TRUE(DeleteFileW(to_wide(dir / "tree/f").c_str()));
        EXPECT_TRUE(DeleteFileW(to_wide(dir / "tree/z/f").c_str()));
        EXPECT_TRUE(RemoveDirectoryW(to_wide(dir / "tree/z").c_str()));
      }
      return listed;
    };
    Status removed = win32::remove_tree(win32::entry_path(dir / "tree"), list_then_remove);
    EXPECT_TRUE(removed) << removed.error().text;
    EXPECT_EQ(platform.entry_kind(dir / "tree"), EntryKind::missing);
  });
}

// A file that a scanner or the indexer holds open with delete sharing: deleted with POSIX
// semantics, it leaves the listing at once and its folder can go while the holder still reads it.
// With the older calls (and under Wine) it stays listed, "delete pending", until the holder lets
// go; the folder's error is held, and the next removal finishes.
TEST(HeldEntries, RemoveTreeOverAFileHeldWithDeleteSharing) {
  for (FileSemantics semantics : {FileSemantics::posix_where_supported, FileSemantics::older_calls}) {
    ScopedSemantics scoped(semantics);
    testing::ScratchDir dir;
    Platform& platform = system_platform();
    bool posix = semantics == FileSemantics::posix_where_supported && system_takes(dir, 21);
    SCOPED_TRACE(posix ? "POSIX semantics" : "older calls");
    make_tree(platform, dir);
    Holder held(dir / "tree/held/x", kShareAll);
    ASSERT_TRUE(held.valid());
    Status removed = platform.remove_tree(dir / "tree");
    if (posix) {
      ASSERT_TRUE(removed) << removed.error().text;
      EXPECT_EQ(platform.entry_kind(dir / "tree"), EntryKind::missing);
      EXPECT_EQ(held.read(), "tree/held/x");
      continue;
    }
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().held) << removed.error().text;
    EXPECT_EQ(left_in(dir / "tree"), (Paths{"held", "held/x"}));
    held.release();
    EXPECT_EQ(left_in(dir / "tree"), (Paths{"held"}));
    Status again = platform.remove_tree(dir / "tree");
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(platform.entry_kind(dir / "tree"), EntryKind::missing);
  }
}

// The Start-menu link while the indexer or Explorer has it open (with delete sharing) is replaced
// in one step with POSIX semantics; the older MoveFileExW meets "access denied", an error marked
// held for the caller to try again, with both files as they were.
TEST(HeldEntries, ReplaceOverALinkHeldWithDeleteSharing) {
  for (FileSemantics semantics : {FileSemantics::posix_where_supported, FileSemantics::older_calls}) {
    ScopedSemantics scoped(semantics);
    testing::ScratchDir dir;
    Platform& platform = system_platform();
    bool posix = semantics == FileSemantics::posix_where_supported && system_takes(dir, 22);
    SCOPED_TRACE(posix ? "POSIX semantics" : "older calls");
    std::string link = dir / "Tovani.lnk", fresh = dir / "Tovani.lnk.new";
    testing::write_all(link, "old");
    testing::write_all(fresh, "new");
    Holder held(link, kShareAll);
    ASSERT_TRUE(held.valid());
    Status replaced = platform.rename_entry(fresh, link);
    if (posix) {
      ASSERT_TRUE(replaced) << replaced.error().text;
      EXPECT_EQ(testing::read_all(link), "new");
      EXPECT_EQ(platform.entry_kind(fresh), EntryKind::missing);
      EXPECT_EQ(held.read(), "old");
      continue;
    }
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().held) << replaced.error().text;
    EXPECT_EQ(testing::read_all(link), "old");
    EXPECT_EQ(testing::read_all(fresh), "new");
    held.release();
    ASSERT_TRUE(platform.rename_entry(fresh, link));
    EXPECT_EQ(testing::read_all(link), "new");
  }
}

// Read-only files and folders go with either kind of call.
TEST(HeldEntries, ReadOnlyEntriesAreRemoved) {
  with_each_semantics([] {
    testing::ScratchDir dir;
    Platform& platform = system_platform();
    make_tree(platform, dir);
    for (const char* entry : {"tree/a/f", "tree/a/b", "tree/f"}) {
      ASSERT_TRUE(SetFileAttributesW(to_wide(dir / entry).c_str(), FILE_ATTRIBUTE_READONLY |
                                     GetFileAttributesW(to_wide(dir / entry).c_str())));
    }
    ASSERT_TRUE(platform.remove_entry(dir / "tree/f"));
    Status removed = platform.remove_tree(dir / "tree");
    ASSERT_TRUE(removed) << removed.error().text;
    EXPECT_EQ(platform.entry_kind(dir / "tree"), EntryKind::missing);
  });
}

// On Windows the reparse tag alone tells a link; the path is compared only under Wine, whose links
// of the Unix side have no tag, and a lookup that fails there is an error, never a verdict.
TEST(HeldEntries, LinksAreToldByTheTagAndUnderWineByThePath) {
  using win32::Opened;
  constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  enum class Lookup { same, elsewhere, fails };
  struct Case {
    DWORD attributes, tag;
    bool wine;
    Lookup lookup;
    bool looked_up;
    std::optional<Opened> expected;  // nothing: an error
  };
  const Case cases[] = {
      {kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT, false, Lookup::fails, false, Opened::link},
      {FILE_ATTRIBUTE_ARCHIVE | kReparse, IO_REPARSE_TAG_SYMLINK, false, Lookup::fails, false, Opened::link},
      // A RAM disk or a DefineDosDevice letter, where no path can be looked up: the tag decides.
      {kFolder, 0, false, Lookup::fails, false, Opened::entry},
      {FILE_ATTRIBUTE_ARCHIVE, 0, false, Lookup::elsewhere, false, Opened::entry},
      // A reparse point that is no link (deduplicated, a cloud placeholder) is the entry itself.
      {kFolder | kReparse, IO_REPARSE_TAG_DEDUP, false, Lookup::fails, false, Opened::entry},
      {kFolder | kReparse, 0, true, Lookup::fails, false, Opened::link},
      {kFolder, 0, true, Lookup::same, true, Opened::entry},
      {FILE_ATTRIBUTE_ARCHIVE, 0, true, Lookup::elsewhere, true, Opened::through_link},
      {kFolder, 0, true, Lookup::fails, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.attributes) + " " + ::testing::PrintToString(c.tag) + (c.wine ? " wine" : ""));
    bool looked_up = false;
    Result<Opened> what = win32::classify(FILE_ATTRIBUTE_TAG_INFO{c.attributes, c.tag}, c.wine, [&]() -> Result<bool> {
      looked_up = true;
      if (c.lookup == Lookup::fails) return Error{"no path"};
      return c.lookup == Lookup::elsewhere;
    });
    EXPECT_EQ(looked_up, c.looked_up);
    ASSERT_EQ(what.ok(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*what, *c.expected);
    }
  }
}
#endif

}  // namespace
}  // namespace ventrel
