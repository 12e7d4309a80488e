// The stand-in registry: one text file per key, in the .reg export format, under
// <LocalAppData>/ventrel/registry/HKEY_CURRENT_USER/<key path>.reg. Every write rewrites the
// file, so what a failed sequence of writes leaves behind matches the real registry.

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/system_platform.h"
#include "platform/utf8.h"

namespace ventrel {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n";

std::string reg_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A string's data as a .reg file writes it: quoted, or, when it holds a line break or another
// control character that a quoted string cannot carry on its one line, as the hex(1) form: the
// UTF-16LE code units and the terminating NUL, which is what the registry itself stores.
std::string reg_string_data(const std::string& text) {
  bool quotable = true;
  for (char c : text) quotable = quotable && static_cast<unsigned char>(c) >= 0x20;
  if (quotable) return reg_quote(text);
  std::string out = "hex(1):";
  char byte[4];
  for (char16_t unit : utf8::to_utf16(text) + u'\0') {
    for (unsigned value : {unit & 0xFFu, unsigned(unit) >> 8}) {
      std::snprintf(byte, sizeof byte, "%02x", value);
      out += byte;
      out += ',';
    }
  }
  out.pop_back();
  return out;
}

// Reads the quoted name at the start of a value line; answers the decoded name and moves `pos`
// past the closing quote.
bool parse_quoted(const std::string& line, std::size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '\\' && pos + 1 < line.size()) {
      out += line[++pos];
    } else if (c == '"') {
      ++pos;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

class StandInKey : public RegistryKey {
 public:
  StandInKey(SystemPlatform& platform, std::string file, std::string key_name)
      : platform_(platform), file_(std::move(file)), key_name_(std::move(key_name)) {}

  Status set_string(const std::string& name, const std::string& value) override {
    return set(name, reg_string_data(value));
  }
  Status set_dword(const std::string& name, std::uint32_t value) override {
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    return set(name, text);
  }

  // Creates the file with the key's header when it does not exist yet.
  Status create() {
    if (platform_.attributes(file_)) return {};
    return save({});
  }

 private:
  using Values = std::vector<std::pair<std::string, std::string>>;

  Status set(const std::string& name, const std::string& data) {
    Result<std::string> text = platform_.read_file(file_);
    if (!text) return text.error();
    Values values;
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(start, end - start);
      start = end + 1;
      std::size_t pos = 0;
      std::string value_name;
      if (parse_quoted(line, pos, value_name) && pos < line.size() && line[pos] == '=') {
        values.emplace_back(value_name, line.substr(pos + 1));
      }
    }
    bool replaced = false;
    for (auto& [existing, existing_data] : values) {
      if (existing == name) {
        existing_data = data;
        replaced = true;
      }
    }
    if (!replaced) values.emplace_back(name, data);
    return save(values);
  }

  Status save(const Values& values) {
    std::string text(kHeader);
    text += "\n[HKEY_CURRENT_USER\\" + key_name_ + "]\n";
    for (const auto& [name, data] : values) text += reg_quote(name) + "=" + data + "\n";
    return platform_.write_file(file_, text);
  }

  SystemPlatform& platform_;
  std::string file_;
  std::string key_name_;
};

}  // namespace

Result<std::unique_ptr<RegistryKey>> SystemPlatform::create_registry_key(const std::string& subkey) {
  Result<std::string> local = known_folder(KnownFolder::local_app_data);
  if (!local) return local.error();
  std::string relative = subkey;
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  std::string file = *local + "/ventrel/registry/HKEY_CURRENT_USER/" + relative + ".reg";
  Status folder = create_directories(file.substr(0, file.rfind('/')));
  if (!folder) return folder.error();
  auto key = std::make_unique<StandInKey>(*this, file, subkey);
  Status created = key->create();
  if (!created) return created.error();
  return std::unique_ptr<RegistryKey>(std::move(key));
}

}  // namespace ventrel
