// The install record: the folder the user last installed into, kept in
// <LocalAppData>/<the record file of identity.h> so the next run proposes it again.

#include "core/install_record.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/paths.h"
#include "core/replace_file.h"
#include "identity.h"
#include "platform/utf8.h"

namespace ventrel {

namespace {

// A record holds one path: even the longest a system takes (32,767 UTF-16 units), escaped as
// \u00XX throughout, stays below this.
constexpr std::uint64_t kLargestRecord = 1 << 20;

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Watches the parse events for the two accepted shapes: an object holding `install_path` once
// with a string value, or an array holding exactly one string.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> result() const {
    if (failed_) return std::nullopt;
    if (shape_ == Shape::object && install_path_keys_ == 1 && path_is_string_) return path_;
    if (shape_ == Shape::array && array_items_ == 1 && path_is_string_) return path_;
    return std::nullopt;
  }

  bool null() override { return scalar(false, {}); }
  bool boolean(bool) override { return scalar(false, {}); }
  bool number_integer(number_integer_t) override { return scalar(false, {}); }
  bool number_unsigned(number_unsigned_t) override { return scalar(false, {}); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false, {}); }
  bool string(string_t& value) override { return scalar(true, value); }
  bool binary(binary_t&) override { return scalar(false, {}); }

  bool start_object(std::size_t) override { return open(Shape::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Shape::array); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    expecting_path_ = depth_ == 1 && name == "install_path";
    if (expecting_path_ && ++install_path_keys_ > 1) return fail();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail();
  }

 private:
  enum class Shape { none, object, array, scalar };

  bool fail() {
    failed_ = true;
    return false;
  }

  // A value directly inside the top-level container (or the top-level value itself).
  void on_value(bool is_string, const string_t& text) {
    if (depth_ == 0) {
      shape_ = Shape::scalar;
    } else if (depth_ == 1 && shape_ == Shape::array) {
      if (++array_items_ == 1) path_is_string_ = is_string, path_ = text;
    } else if (depth_ == 1 && expecting_path_) {
      path_is_string_ = is_string, path_ = text;
      expecting_path_ = false;
    }
  }

  bool scalar(bool is_string, const string_t& text) {
    on_value(is_string, text);
    return true;
  }

  bool open(Shape shape) {
    if (depth_ == 0) {
      shape_ = shape;
    } else {
      on_value(false, {});
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  Shape shape_ = Shape::none;
  int depth_ = 0;
  bool failed_ = false;
  bool expecting_path_ = false;
  int install_path_keys_ = 0;
  std::size_t array_items_ = 0;
  bool path_is_string_ = false;
  std::string path_;
};

}  // namespace

std::string serialize_install_log(std::string_view install_path) {
  std::string out;
  out.reserve(128);
  out += "{\n  \"install_path\": ";
  append_json_string(out, install_path);
  out += "\n}";
  return out;
}

std::optional<std::string> parse_install_log(std::string_view text) {
  // The JSON reader would skip a byte-order mark; a record must not have one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  if (!utf8::is_valid(text)) return std::nullopt;
  RecordReader reader;
  bool parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  if (!parsed) return std::nullopt;
  return reader.result();
}

std::string get_default_install_path(Platform& platform) {
  Result<std::string> local = platform.known_folder(KnownFolder::local_app_data);
  if (!local) return std::string();
  std::string record = join_path(*local, identity::kRecordFileName, platform.separator());
  // The platform reads regular files only, so a FIFO or a device in the record's place counts
  // as no record; one too large for any path the record could hold is not read at all.
  Result<FileAttributes> info = platform.attributes(record);
  if (info && info->size <= kLargestRecord) {
    if (Result<std::string> text = platform.read_file(record)) {
      std::optional<std::string> path = parse_install_log(*text);
      // A path cut short at a NUL would name another folder than the one stored.
      if (path && !path->empty() && !holds_nul(*path)) return *path;
    }
  }
  return *local;
}

CommandResult save_install_path(Platform& platform, std::string install_path) {
  if (holds_nul(install_path)) return Error{kInstallPathHoldsNul};
  Result<std::string> local = platform.known_folder(KnownFolder::local_app_data);
  if (!local) return Error{"无法获取本地数据目录"};
  std::string record = join_path(*local, identity::kRecordFileName, platform.separator());
  HeldRetry retry(platform);
  Status written = replace_file(platform, record, serialize_install_log(install_path), retry);
  if (!written) return Error{"写入文件失败: " + written.error().text};
  return std::string("安装路径已保存");
}

}  // namespace ventrel
