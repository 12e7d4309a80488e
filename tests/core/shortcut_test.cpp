/*
 * Checks the bytes, messages and side effects of writing .lnk shortcuts. The fixture builds a
 * target in a scratch folder; link_bytes_for turns a target into link bytes, and parse_link splits
 * them into header, items and strings for the tests to compare with expected_header and with the
 * path's own components. Other tests create desktop and Start Menu shortcuts and compare the files
 * on disk with those same bytes. Failure tests often provoke the same system error directly and
 * expect its text behind the shortcut code's prefix, so the wording may differ between systems.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/paths.h"
#include "core/shell_link.h"
#include "core/shortcut.h"
#include "identity.h"
#include "platform/utf8.h"
#include "tests/support/test_platform.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/win32/wide.h"
#else
#include <unistd.h>
#endif

namespace ventrel {
namespace {

// Little-endian: the bytes 34 12 give 0x1234. The casts keep bytes from 0x80 up from being
// sign-extended into the result, and at() throws on a cut-off link instead of reading past its
// end.
std::uint32_t read16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes.at(at)) | static_cast<unsigned char>(bytes.at(at + 1)) << 8;
}

// The low half comes first. 70001 is stored as 71 11 01 00: 0x1171 | 0x0001 << 16 = 0x11171.
std::uint32_t read32(const std::string& bytes, std::size_t at) { return read16(bytes, at) | read16(bytes, at + 2) << 16; }

// The count is in 16-bit units, not bytes or characters, and no terminator is expected.
std::string utf16_to_utf8(const std::string& bytes, std::size_t at, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t unit = read16(bytes, at + 2 * i);
    if (unit >= 0xD800 && unit < 0xDC00) {
      // The inner ++i consumes the low half of the pair, so a high half must be followed by one.
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (read16(bytes, at + 2 * ++i) - 0xDC00);
    }
    utf8::append(out, unit);
  }
  return out;
}

// What a test learns from reading a link file back the way the shell walks it.
struct ParsedLink {
  // Kept raw, so that one comparison with expected_header covers every field.
  std::string header;
  std::vector<std::string> items;  // raw bytes of each item
  std::string relative_path;
  std::string working_dir;
  // What follows the terminal block; 0 when the link ends exactly there.
  std::size_t trailing_bytes = 0;
};

// Walks the sections in file order, each one's length giving the start of the next. The header's
// flags are not consulted: an item list and exactly two strings are assumed, and a test that
// compares the header pins the flags that announce them. Input too short for this throws from
// at().
ParsedLink parse_link(const std::string& bytes) {
  ParsedLink link;
  link.header = bytes.substr(0, 0x4C);
  std::size_t pos = 0x4C;
  // The list's size field does not count its own two bytes, hence the extra 2.
  std::size_t list_end = pos + 2 + read16(bytes, pos);
  pos += 2;
  // An item's size does include its own two bytes, so adding it lands on the next item. A size of
  // zero ends the list.
  while (std::uint32_t size = read16(bytes, pos)) {
    link.items.push_back(bytes.substr(pos, size));
    pos += size;
  }
  // The loop stops in front of the two-byte zero, which the list's size counts. A mismatch is
  // recorded, and parsing goes on from the declared end.
  EXPECT_EQ(pos + 2, list_end);
  pos = list_end;
  // The strings carry no tag, only their order tells them apart: relative path first, then working
  // directory.
  for (std::string* text : {&link.relative_path, &link.working_dir}) {
    std::size_t units = read16(bytes, pos);
    *text = utf16_to_utf8(bytes, pos + 2, units);
    // Two bytes of count, then two for each unit: "./quillo.exe" has 12 units and takes 26 bytes.
    pos += 2 + 2 * units;
  }
  EXPECT_EQ(read32(bytes, pos), 0u) << "terminal block";
  // Cannot wrap below zero, because read32 would already have thrown with fewer than four bytes
  // left.
  link.trailing_bytes = bytes.size() - pos - 4;
  return link;
}

// The long name in a file entry item's 0xBEEF0004 block.
std::string long_name(const std::string& item) {
  // The item's last two bytes hold the block's offset from the start of the item, so the block is
  // found without measuring the short name before it.
  std::size_t block = read16(item, item.size() - 2);
  EXPECT_EQ(read32(item, block + 4), 0xBEEF0004u);
  // This offset counts from the start of the block, not of the item.
  std::size_t start = block + read16(item, block + 16);
  std::size_t units = 0;
  while (read16(item, start + 2 * units) != 0) ++units;
  return utf16_to_utf8(item, start, units);
}

// The 8.3-style ANSI name that follows the fixed fields of a file entry item.
std::string short_name_of(const std::string& item) { return item.substr(14, item.find('\0', 14) - 14); }

// The length is given because the bytes contain NULs, at which a plain literal would be cut.
const std::string kComputerRootItem("\x14\x00\x1F\x50\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D", 20);

// Builds the whole header for a target of the given size: 28 + 24 + 4 + 20 bytes = 76, the 0x4C
// that its first field states. Only the file size varies; the times are expected to be zero,
// whatever the target's own are.
std::string expected_header(std::uint32_t file_size) {
  std::string header("\x4C\x00\x00\x00"                                                    // HeaderSize
                     "\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"  // LinkCLSID
                     "\x99\x00\x00\x00"                                                    // LinkFlags
                     "\x80\x00\x00\x00",                                                   // FileAttributes
                     28);
  header.append(24, '\0');  // creation, access and write times
  // Lowest byte first, the order read32 expects.
  for (int shift = 0; shift < 32; shift += 8) header += static_cast<char>((file_size >> shift) & 0xFF);
  header += std::string("\x00\x00\x00\x00"   // IconIndex
                        "\x01\x00\x00\x00"   // ShowCommand
                        "\x00\x00"           // HotKey
                        "\x00\x00"           // Reserved1
                        "\x00\x00\x00\x00"   // Reserved2
                        "\x00\x00\x00\x00",  // Reserved3
                        20);
  return header;
}

// Link strings and long names are UTF-16: pairs above the BMP, U+FFFD for what is not UTF-8.
TEST(LinkText, Utf16OfUtf8) {
  // The last case is split before "b" because a hex escape would swallow that letter as another
  // digit. It also shows that a sequence broken off after two of its three bytes gives one U+FFFD,
  // not two.
  const std::pair<std::string, std::u16string> cases[] = {
      {"quillo.exe", u"quillo.exe"},
      {"安装", u"\u5B89\u88C5"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"a\xFF" "b\xE5\xAE", u"a\xFFFD" "b\xFFFD"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(utf8::to_utf16(text), expected) << text;
}

// Gives each test its own target and Desktop in a scratch folder. Members are initialised in the
// order they are declared, so scratch_ and platform_ must stay ahead of the retry, the separator
// and the paths built from them.
class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.create_directories(release_));
    // 70001 does not fit in 16 bits, so a size field written with only its low half would show.
    testing::write_all(target_, std::string(70001, 'q'));
    ASSERT_TRUE(platform_.create_directory(desktop_));
    platform_.folders[KnownFolder::desktop] = desktop_;
  }

  // A failure is recorded without ending the test, and the empty string returned then makes
  // parse_link throw.
  std::string link_bytes_for(const std::string& target) {
    Result<ShellLink> link = prepare_shell_link(platform_, target);
    EXPECT_TRUE(link) << link.error().text;
    return link ? shell_link_bytes(*link) : std::string();
  }

  // A folder at the path counts as existing too, not only a file.
  bool exists(const std::string& path) { return platform_.entry_kind(path) != EntryKind::missing; }

  testing::ScratchDir scratch_;
  testing::FolderPlatform platform_;
  HeldRetry retry_{platform_};
  const char sep_ = platform_.separator();
  // The three names cover the three kinds of short name: one with a blank, one with no ANSI
  // character, and one that already has the 8.3 form.
  const std::string release_ = join_path(scratch_.path(), {"My Apps", "安装", "Release"}, sep_);
  const std::string target_ = join_path(release_, "quillo.exe", sep_);
  const std::string desktop_ = scratch_ / "Desktop";
  const std::string desktop_link_ = join_path(desktop_, "Tovani.lnk", sep_);
};

TEST_F(ShortcutTest, LinkHoldsHeaderItemsAndStrings) {
  ParsedLink link = parse_link(link_bytes_for(target_));
  EXPECT_EQ(link.header, expected_header(70001));
  EXPECT_EQ(link.relative_path, "./quillo.exe");
  EXPECT_EQ(link.working_dir, release_);
  EXPECT_EQ(link.trailing_bytes, 0u);

  ASSERT_FALSE(link.items.empty());
  EXPECT_EQ(link.items[0], kComputerRootItem);
  // Index of the first item that stands for a path component; the drive item moves it on by one on
  // Windows.
  std::size_t next = 1;
#ifdef _WIN32
  // The drive item: "X:\" in a fixed 0x19-byte item of type 0x2F.
  std::string drive = link.items.at(next++);
  EXPECT_EQ(drive.size(), 0x19u);
  EXPECT_EQ(drive.substr(2, 5), std::string("\x2F") + target_.substr(0, 2) + "\\" + std::string(1, '\0'));
  std::vector<std::string> names;
  std::string rest = target_.substr(3);
#else
  std::vector<std::string> names;
  std::string rest = target_.substr(1);
#endif
  // Splits at separators. For "a/b" the parts start at 0 and 2; then end is 3, the size, and start
  // becomes 4, which ends the loop.
  for (std::size_t start = 0, end; start <= rest.size(); start = end + 1) {
    end = rest.find(sep_, start);
    if (end == std::string::npos) end = rest.size();
    names.push_back(rest.substr(start, end - start));
  }
  // Must stop the test on a mismatch, since the loop below indexes items by name.
  ASSERT_EQ(link.items.size(), next + names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& item = link.items[next + i];
    bool last = i + 1 == names.size();
    // The type byte follows the two size bytes: 0x31 for a folder, 0x32 for the file, which comes
    // last. Only the file carries a size.
    EXPECT_EQ(static_cast<unsigned char>(item[2]), last ? 0x32 : 0x31) << names[i];
    EXPECT_EQ(read32(item, 4), last ? 70001u : 0u) << names[i];
    EXPECT_EQ(long_name(item), names[i]);
    std::string short_name = short_name_of(item);
    EXPECT_FALSE(short_name.empty()) << names[i];
    for (char c : short_name) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << names[i];
    // Names in the 8.3 form keep it; others get the file system's "~1" form, a hash where no
    // ANSI character of the name is left.
    if (names[i] == "Release" || names[i] == "quillo.exe") { EXPECT_EQ(short_name, names[i]); }
    if (names[i] == "My Apps") { EXPECT_EQ(short_name, "MYAPPS~1"); }
    // Four characters of hash and then "~1".
    if (names[i] == "安装") { EXPECT_EQ(short_name.size(), 6u) << short_name; }
    if (names[i] == "安装") { EXPECT_EQ(short_name.substr(4), "~1"); }
    // Laid out as the shell lays it out: the extension block starts at the first even offset past
    // the short name's NUL, and its size runs from there to the item's end.
    const std::size_t block = read16(item, item.size() - 2);
    // For "quillo.exe" the NUL ends at 14 + 10 + 1 = 25, rounded up to 26; for "Release" it ends
    // at 22, which is even already.
    EXPECT_EQ(block, (14 + short_name.size() + 2) / 2 * 2) << names[i];
    EXPECT_EQ(read16(item, block), item.size() - block) << names[i];
  }
}

TEST_F(ShortcutTest, WriterErrorsReadIoAndTheSystemText) {
  Result<ShellLink> missing = prepare_shell_link(platform_, join_path(release_, "missing.exe", sep_));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "io:" + system_error_text(2));

  Result<ShellLink> link = prepare_shell_link(platform_, target_);
  ASSERT_TRUE(link) << link.error().text;
  // A folder stands at this path, so creating a file there must fail. The direct attempt supplies
  // the system's text for the comparison below.
  Result<std::unique_ptr<OutputFile>> direct = platform_.create_file(release_);
  ASSERT_FALSE(direct);
  Status saved = save_shell_link(platform_, *link, release_, retry_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "io:" + direct.error().text);
}

#ifndef _WIN32
// The relative path comes from the resolved target, the working directory and the items from the
// path as passed; a relative target has its items from the resolved path.
TEST_F(ShortcutTest, LinkedAndRelativeTargets) {
  std::string alias = join_path(scratch_.path(), "quillo-alias", sep_);
  ASSERT_EQ(symlink(target_.c_str(), alias.c_str()), 0);
  ParsedLink via_alias = parse_link(link_bytes_for(alias));
  EXPECT_EQ(via_alias.relative_path, "./quillo.exe");
  EXPECT_EQ(via_alias.working_dir, scratch_.path());
  EXPECT_EQ(via_alias.header, expected_header(70001));
  EXPECT_EQ(long_name(via_alias.items.back()), "quillo-alias");

  std::string cwd(4096, '\0');
  ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
  // The working directory belongs to the whole process. Nothing between the two chdir calls ends
  // the test early except a failure of the second one, so a bad link is still followed by the way
  // back.
  ASSERT_EQ(chdir(release_.c_str()), 0);
  std::string relative_bytes = link_bytes_for("../Release/quillo.exe");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ParsedLink relative = parse_link(relative_bytes);
  ParsedLink absolute = parse_link(link_bytes_for(target_));
  EXPECT_EQ(relative.items, absolute.items);
  EXPECT_EQ(relative.working_dir, "../Release");
}
#endif

TEST_F(ShortcutTest, DesktopShortcutIsCreatedAndReplaced) {
  // Longer filler than a link needs: if the old file were overwritten without being cut, x's would
  // remain at the end. The second round replaces a real link.
  testing::write_all(desktop_link_, std::string(5000, 'x'));
  for (int round = 0; round < 2; ++round) {
    CommandResult result = create_shortcut(platform_, target_, "Tovani");
    ASSERT_TRUE(result.ok()) << answer_text(result);
    EXPECT_EQ(answer_text(result), "快捷方式已创建: " + desktop_link_);
    EXPECT_EQ(testing::read_all(desktop_link_), link_bytes_for(target_));
  }
}

TEST_F(ShortcutTest, DesktopShortcutFailures) {
  std::string missing_target = join_path(release_, "missing.exe", sep_);
  CommandResult missing = create_shortcut(platform_, missing_target, "Tovani");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(answer_text(missing), "创建快捷方式失败: io:" + system_error_text(2));
  EXPECT_NE(answer_text(missing).find(" (os error 2)"), std::string::npos);
  EXPECT_FALSE(exists(desktop_link_));

  // Comes after the check that the missing target left nothing, because it occupies the link's own
  // path. This failure arises while saving, so its prefix differs from the one above.
  ASSERT_TRUE(platform_.create_directory(desktop_link_));
  Result<std::unique_ptr<OutputFile>> direct = platform_.create_file(desktop_link_);
  ASSERT_FALSE(direct);
  CommandResult folder = create_shortcut(platform_, target_, "Tovani");
  EXPECT_FALSE(folder.ok());
  EXPECT_EQ(answer_text(folder), "保存快捷方式失败: io:" + direct.error().text);
}

TEST_F(ShortcutTest, NamesThatAreNotAPlainFileNameAreRefused) {
  // A victim beside the Desktop and one inside it: a name must reach neither.
  std::string beside = scratch_ / "victim.txt";
  std::string inside = join_path(desktop_, "victim.txt", sep_);
  testing::write_all(beside, "keep");
  testing::write_all(inside, "keep");
  const std::string nul_in_name = "快捷方式名称无效: 含有空字符 (U+0000)";
  struct Case {
    std::string target;
    std::string name;
    std::string message;
  };
  std::vector<Case> cases = {
      {target_, "../victim.txt", "快捷方式名称不是单个文件名: \"../victim.txt\""},
      {target_, "..\\victim.txt", "快捷方式名称不是单个文件名: \"..\\victim.txt\""},
      {target_, "sub/Tovani", "快捷方式名称不是单个文件名: \"sub/Tovani\""},
      {target_, "..", "快捷方式名称不是单个文件名: \"..\""},
      {target_, ".", "快捷方式名称不是单个文件名: \".\""},
      {target_, "", "快捷方式名称不是单个文件名: \"\""},
      {target_, "  \t", "快捷方式名称不是单个文件名: \"  \t\""},
      // Without the NUL check the name would end before ".lnk" and overwrite the victim.
      {target_, std::string("victim.txt\0", 11), nul_in_name},
      {target_ + std::string("\0.txt", 5), "Tovani", "快捷方式目标路径无效: 含有空字符 (U+0000)"},
  };
#ifdef _WIN32
  // A drive, or a stream of the victim beside the link.
  cases.push_back({target_, "C:victim", "快捷方式名称不是单个文件名: \"C:victim\""});
  // A colon has these meanings only in Windows paths, hence the condition.
  cases.push_back({target_, "victim.txt:x", "快捷方式名称不是单个文件名: \"victim.txt:x\""});
#endif
  for (const Case& c : cases) {
    CommandResult result = create_shortcut(platform_, c.target, c.name);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(answer_text(result), c.message);
  }
  EXPECT_EQ(testing::read_all(beside), "keep");
  EXPECT_EQ(testing::read_all(inside), "keep");
  // One refused case has the valid name "Tovani" and a bad target, so this shows that it wrote no
  // link either.
  EXPECT_FALSE(exists(desktop_link_));
  // A name with dots and blanks inside is still one file name.
  CommandResult plain = create_shortcut(platform_, target_, "Tovani 3.0 (beta)");
  EXPECT_TRUE(plain.ok()) << answer_text(plain);
}

TEST_F(ShortcutTest, MissingDesktopFolderCreatesNothing) {
  platform_.folders.erase(KnownFolder::desktop);
  CommandResult result = create_shortcut(platform_, target_, "Tovani");
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(answer_text(result), "无法获取桌面路径");
#ifndef _WIN32
  // The real lookup fails for a desktop folder that does not exist, and does not make it.
  std::string missing_desktop = scratch_ / "NoDesktop";
  // The fixture's platform answers from its folders map; system_platform() is used here so that
  // the variable is really looked up.
  testing::ScopedEnv desktop("XDG_DESKTOP_DIR", missing_desktop.c_str());
  EXPECT_EQ(answer_text(create_shortcut(system_platform(), target_, "Tovani")), "无法获取桌面路径");
  EXPECT_FALSE(exists(missing_desktop));
#endif
}

TEST_F(ShortcutTest, StartMenuShortcutCreatesProgramsWithItsParents) {
  std::string roaming = scratch_ / "Roaming";
  testing::ScopedEnv app_data("APPDATA", roaming.c_str());
  std::string link_path = join_path(roaming, {"Microsoft", "Windows", "Start Menu", "Programs", identity::kLinkFileName}, sep_);
  // The first round has to make the folders; the second finds them and the link already there.
  for (int round = 0; round < 2; ++round) {
    Status status = create_start_menu_shortcut(platform_, target_, retry_);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(testing::read_all(link_path), link_bytes_for(target_));
  }
}

TEST_F(ShortcutTest, StartMenuShortcutFailures) {
  std::string file_as_app_data = scratch_ / "not-a-folder";
  testing::write_all(file_as_app_data, "x");
  std::string roaming = scratch_ / "Roaming";
  std::string programs = join_path(roaming, {"Microsoft", "Windows", "Start Menu", "Programs"}, sep_);
  std::string link_in_the_way = join_path(programs, identity::kLinkFileName, sep_);

  {
    // A null value stands for an unset variable, as the expected message shows. The braces end
    // each override before the next begins.
    testing::ScopedEnv app_data("APPDATA", nullptr);
    Status status = create_start_menu_shortcut(platform_, target_, retry_);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "获取 APPDATA 失败: environment variable not found");
  }
  {
    testing::ScopedEnv app_data("APPDATA", file_as_app_data.c_str());
    Status status = create_start_menu_shortcut(platform_, target_, retry_);
    ASSERT_FALSE(status);
    // Making just the first folder below the file meets the same obstacle as the full path, so its
    // text serves as the expected one.
    Status direct = platform_.create_directories(join_path(file_as_app_data, "Microsoft", sep_));
    ASSERT_FALSE(direct);
    EXPECT_EQ(status.error().text, "创建开始菜单目录失败: " + direct.error().text);
  }
  testing::ScopedEnv app_data("APPDATA", roaming.c_str());
  Status missing = create_start_menu_shortcut(platform_, join_path(release_, "missing.exe", sep_), retry_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "创建开始菜单快捷方式失败: io:" + system_error_text(2));
  EXPECT_FALSE(exists(link_in_the_way));

  // Nothing else in this test makes the Programs folder: the failed call above did so before it
  // reported the missing target, and this step depends on that.
  ASSERT_TRUE(platform_.create_directory(link_in_the_way));
  Result<std::unique_ptr<OutputFile>> direct = platform_.create_file(link_in_the_way);
  ASSERT_FALSE(direct);
  Status in_the_way = create_start_menu_shortcut(platform_, target_, retry_);
  ASSERT_FALSE(in_the_way);
  EXPECT_EQ(in_the_way.error().text, "保存开始菜单快捷方式失败: io:" + direct.error().text);
}

#ifndef _WIN32
TEST_F(ShortcutTest, StartMenuShortcutWithAppDataThatIsNotUnicode) {
  testing::ScopedEnv app_data("APPDATA", "/tmp/bad\xFF");
  Status status = create_start_menu_shortcut(platform_, target_, retry_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text,
            "获取 APPDATA 失败: environment variable was not valid unicode: " + utf8::debug_quoted("/tmp/bad\xFF"));
}
#endif

#ifdef _WIN32
// Wine's own shell-link object loads the file and reads back what the link says.
TEST_F(ShortcutTest, ShellLinkObjectReadsTheLink) {
  CommandResult result = create_shortcut(platform_, target_, "Tovani");
  ASSERT_TRUE(result.ok()) << answer_text(result);

  // COM must be initialised on this thread before the object is created. SUCCEEDED also accepts
  // S_FALSE, the answer when it already was.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  IShellLinkW* shell_link = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&shell_link))));
  // A second interface of the same object, with its own reference, so both pointers are released
  // at the end.
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load(to_wide(desktop_link_).c_str(), STGM_READ)));

  wchar_t text[MAX_PATH] = {};
  EXPECT_EQ(shell_link->GetWorkingDirectory(text, MAX_PATH), S_OK);
  EXPECT_EQ(from_wide(text), release_);
  // Cleared so that the working directory left in the buffer cannot pass for the next answer.
  text[0] = 0;
  EXPECT_EQ(shell_link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH), S_OK);
  EXPECT_EQ(from_wide(text), target_);
  // Wine's shell resolves the item ID list itself to the path as passed.
  PIDLIST_ABSOLUTE items = nullptr;
  ASSERT_EQ(shell_link->GetIDList(&items), S_OK);
  wchar_t from_items[MAX_PATH] = {};
  EXPECT_TRUE(SHGetPathFromIDListW(items, from_items));
  EXPECT_EQ(from_wide(from_items), target_);
  // GetIDList hands over a copy that the caller must free.
  CoTaskMemFree(items);
  // A non-zero mark: finding 0 afterwards proves that the call wrote an empty string, as the link
  // holds no arguments. The icon check below does the same.
  text[0] = 1;
  shell_link->GetArguments(text, MAX_PATH);
  EXPECT_EQ(text[0], 0);
  int icon = -1;
  text[0] = 1;
  shell_link->GetIconLocation(text, MAX_PATH, &icon);
  EXPECT_EQ(text[0], 0);
  int show = 0;
  EXPECT_EQ(shell_link->GetShowCmd(&show), S_OK);
  EXPECT_EQ(show, SW_SHOWNORMAL);

  // Both references go before CoUninitialize, after which the object may no longer be used.
  file->Release();
  shell_link->Release();
  CoUninitialize();
}
#endif

}  // namespace
}  // namespace ventrel
