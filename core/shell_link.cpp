#include "core/shell_link.h"

#include <string_view>
#include <vector>

#include "core/paths.h"
#include "core/replace_file.h"
#include "platform/utf8.h"

namespace ventrel {

namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046}, in its on-disk byte order.
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// HasLinkTargetIDList | HasRelativePath | HasWorkingDir | IsUnicode.
constexpr std::uint32_t kLinkFlags = 0x01 | 0x08 | 0x10 | 0x80;
constexpr std::uint32_t kFileAttributeNormal = 0x80;
constexpr std::uint16_t kFileAttributeDirectory = 0x10;
constexpr std::uint32_t kShowNormal = 1;

// The root item of the computer folder ("This PC"): {20D04FE0-3AEA-1069-A2D8-08002B30309D}
// behind the root-folder type 0x1F and the sort index 0x50 the shell gives it.
constexpr unsigned char kComputerRootItem[20] = {0x14, 0x00, 0x1F, 0x50, 0xE0, 0x4F, 0xD0,
                                                 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8,
                                                 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

constexpr std::uint8_t kVolumeItemType = 0x2F;
constexpr std::size_t kVolumeItemSize = 0x19;
constexpr std::uint8_t kFolderItemType = 0x31;
constexpr std::uint8_t kFileItemType = 0x32;
// The file entry extension block 0xBEEF0004 in its first version (3): every shell since Windows XP
// reads it, Wine's included, and it carries nothing we would leave empty anyway (no NTFS file
// reference, no localized name). The long name starts 0x14 bytes into the block.
constexpr std::uint16_t kFileEntryExtensionVersion = 3;
constexpr std::uint32_t kFileEntryExtensionSignature = 0xBEEF0004;
constexpr std::uint16_t kFileEntryLongNameOffset = 0x14;

constexpr std::size_t kMaxStructureSize = 0xFFFF;

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void set16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

void put_zeros(std::string& out, std::size_t count) { out.append(count, '\0'); }

void put_utf16(std::string& out, const std::u16string& text) {
  for (char16_t unit : text) put16(out, unit);
}

Error io_error(const Error& error) { return Error{"io:" + error.text}; }

// --- paths --------------------------------------------------------------------------------------

// Rooted where items can describe it: at a drive ("C:\...") where the rules have drive letters (a
// share has no item form of its own here), at "/" elsewhere.
bool has_item_root(std::string_view path, const PathRules& rules) {
  return is_absolute_path(path, rules) && (!rules.drive_letters || !split_path(path, rules).drive.empty());
}

// --- item ID list -------------------------------------------------------------------------------

bool is_short_name_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// A name that is already in the 8.3 form keeps it.
bool is_short_name(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (dot != std::string_view::npos && extension.empty()) return false;
  for (char c : base) {
    if (!is_short_name_char(c)) return false;
  }
  for (char c : extension) {
    if (!is_short_name_char(c)) return false;
  }
  return true;
}

std::string short_name_part(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if (c == ' ' || c == '.' || static_cast<unsigned char>(c) >= 0x80) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += is_short_name_char(c) ? c : '_';
  }
  return out;
}

// The 8.3-style ANSI name the shell keeps beside the long one, in the form the file system makes
// ("PROGRA~1.EXE"). The shell goes by the long name in the extension block; this one only has to
// be well formed.
std::string short_name(std::string_view name) {
  if (is_short_name(name)) return std::string(name);
  std::size_t dot = name.rfind('.');
  std::string_view base_text = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  std::string base = short_name_part(base_text, 6);
  if (base.empty()) {
    // Nothing of the name survives in ANSI (a Chinese name, say): the file system uses a hash.
    std::uint32_t hash = 0;
    for (char c : name) hash = hash * 31 + static_cast<unsigned char>(c);
    const char* digits = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) base += digits[(hash >> shift) & 0xF];
  }
  std::string result = base + "~1";
  if (dot != std::string_view::npos && dot != 0) {
    std::string extension = short_name_part(name.substr(dot + 1), 3);
    if (!extension.empty()) result += "." + extension;
  }
  return result;
}

// A drive item: the root path "C:\" in a fixed-size item.
std::string volume_item(char drive_letter) {
  std::string item;
  put16(item, kVolumeItemSize);
  item += static_cast<char>(kVolumeItemType);
  if (drive_letter >= 'a' && drive_letter <= 'z') drive_letter = static_cast<char>(drive_letter - 'a' + 'A');
  item += drive_letter;
  item += ":\\";
  item.resize(kVolumeItemSize, '\0');
  return item;
}

// A file entry item: type, size, DOS date and time (left zero), attributes, the short name, then
// the extension block with the long Unicode name.
std::string file_entry_item(std::string_view name, bool is_directory, std::uint32_t file_size) {
  std::string item;
  put16(item, 0);  // the item's size, set below
  item += static_cast<char>(is_directory ? kFolderItemType : kFileItemType);
  item += '\0';
  put32(item, is_directory ? 0 : file_size);
  put32(item, 0);
  put16(item, is_directory ? kFileAttributeDirectory : static_cast<std::uint16_t>(kFileAttributeNormal));
  item += short_name(name);
  item += '\0';
  if (item.size() % 2) item += '\0';

  const std::size_t extension_offset = item.size();
  put16(item, 0);  // the block's size, set below
  put16(item, kFileEntryExtensionVersion);
  put32(item, kFileEntryExtensionSignature);
  put32(item, 0);  // creation date and time
  put32(item, 0);  // last access date and time
  put16(item, kFileEntryLongNameOffset);
  put16(item, 0);              // no localized name follows
  put_utf16(item, utf8::to_utf16(name));
  put16(item, 0);
  put16(item, static_cast<std::uint16_t>(extension_offset));
  set16(item, extension_offset, static_cast<std::uint16_t>(item.size() - extension_offset));
  set16(item, 0, static_cast<std::uint16_t>(item.size()));
  return item;
}

Result<std::string> target_items(const PathRules& rules, std::string_view path, bool is_directory,
                                 std::uint32_t file_size) {
  std::string items(reinterpret_cast<const char*>(kComputerRootItem), sizeof kComputerRootItem);
  const SplitPath split = split_path(path, rules);
  const std::vector<std::string_view>& parts = split.components;
  if (has_item_root(path, rules) && !split.drive.empty()) items += volume_item(split.drive[0]);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].size() > kMaxStructureSize / 4) return Error{"io:a path component is too long for a shell link"};
    bool last = i + 1 == parts.size();
    items += file_entry_item(parts[i], last ? is_directory : true, file_size);
  }
  if (items.size() + 2 > kMaxStructureSize) return Error{"io:the target path is too long for a shell link"};
  return items;
}

bool has_dot_components(const PathRules& rules, std::string_view path) {
  for (std::string_view part : split_path(path, rules).components) {
    if (part == "." || part == "..") return true;
  }
  return false;
}

void put_string_data(std::string& out, const std::string& text) {
  std::u16string units = utf8::to_utf16(text);
  put16(out, static_cast<std::uint16_t>(units.size()));
  put_utf16(out, units);
}

}  // namespace

Result<ShellLink> prepare_shell_link(Platform& platform, const std::string& target) {
  const PathRules rules = platform.path_rules();
  Result<FileAttributes> attributes = platform.attributes(target);
  if (!attributes) return io_error(attributes.error());
  Result<std::string> resolved = platform.final_path(target);
  if (!resolved) return io_error(resolved.error());
  const std::string& resolved_path = *resolved;

  ShellLink link;
  link.file_size = static_cast<std::uint32_t>(attributes->size);
  const std::vector<std::string_view> resolved_parts = split_path(resolved_path, rules).components;
  link.relative_path = "./" + std::string(resolved_parts.empty() ? std::string_view() : resolved_parts.back());
  link.working_dir = std::string(parent_path(target, rules));
  // Items can only describe an absolute path without "." or ".."; for any other target the
  // resolved path names the same file.
  const std::string& item_path =
      has_item_root(target, rules) && !has_dot_components(rules, target) ? target : resolved_path;
  Result<std::string> items = target_items(rules, item_path, attributes->is_directory, link.file_size);
  if (!items) return items.error();
  link.target_items = std::move(*items);
  for (const std::string* text : {&link.relative_path, &link.working_dir}) {
    if (utf8::to_utf16(*text).size() > kMaxStructureSize) return Error{"io:the target path is too long for a shell link"};
  }
  return link;
}

std::string shell_link_bytes(const ShellLink& link) {
  std::string out;
  put32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid);
  put32(out, kLinkFlags);
  put32(out, kFileAttributeNormal);
  put_zeros(out, 3 * 8);  // creation, access and write times
  put32(out, link.file_size);
  put32(out, 0);  // icon index
  put32(out, kShowNormal);
  put16(out, 0);  // hot key
  put_zeros(out, 2 + 4 + 4);

  put16(out, static_cast<std::uint16_t>(link.target_items.size() + 2));
  out += link.target_items;
  put16(out, 0);

  put_string_data(out, link.relative_path);
  put_string_data(out, link.working_dir);
  put32(out, 0);  // terminal block
  return out;
}

Status save_shell_link(Platform& platform, const ShellLink& link, const std::string& link_path, HeldRetry& retry) {
  Status written = replace_file(platform, link_path, shell_link_bytes(link), retry);
  if (!written) return io_error(written.error());
  return {};
}

}  // namespace ventrel
