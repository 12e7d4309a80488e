// ventrel-pack: makes the installer's payload, one .xz stream holding a tar of the release folder.
//
//   ventrel-pack [--threads N] [--block-size MIB] [--depfile FILE] INPUT OUTPUT
//   ventrel-pack --version-label [--strict] MANIFEST
//
// INPUT is either the application's release folder, packed under the top-level release folder
// named in identity.h (refused when it holds anything but regular files and folders, holds no
// files, holds a release folder of its own, or lacks the identity's main program at its top), or a
// ready .tar.xz, which is checked (one intact xz stream, nothing after it, decodable within the
// installer's memory limit) and copied as it is. The stream is cut into blocks of 4 MiB
// (--block-size MIB; 0: one block with a 64 MiB dictionary), compressed on N threads (--threads;
// default and 0: one per processor); the bytes written do not depend on N. --depfile writes the
// files and folders that OUTPUT was made from, for the build to redo it when any of them changes.
//
// The tar is the same for the same files: entries sorted by path, folders (each one, so that
// empty ones arrive too) and regular files only, neutral owner and permissions, each entry's own
// modification time, clamped to SOURCE_DATE_EPOCH when that is set (a file written by the build
// itself then carries the same time in every build). It streams: only one read buffer of a file
// is held at a time.
//
// --version-label prints the version label the installer registers for MANIFEST (the installer's
// own rule, core/version_label.h), then a second line: "line N: " and the line it was taken from,
// or "fallback" when no line gives one. A leading byte-order mark is not part of the manifest (the
// build embeds it without one). With --strict, a manifest is refused (exit 1) with the manifest
// and the lines named when it gives no label (the lines passed over named too), when the line the
// label comes from lies inside a block scalar, or is indented while a top-level version: line gives
// another label (manifest_check.h), or when the label is not "v" and a release version: a release
// engineer who gives a manifest means its version to be registered.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/version_label.h"
#include "identity.h"
#include "manifest_check.h"
#include "tar_writer.h"
#include "xz_writer.h"

namespace fs = std::filesystem;
using ventrel::pack::TarEntry;

namespace {

constexpr std::size_t kReadSize = 1 << 20;
constexpr std::uint64_t kQuietBelow = 16 << 20;

struct Options {
  ventrel::pack::XzOptions xz;
  std::string depfile;
  std::string input;
  std::string output;
};

struct SourceEntry {
  TarEntry entry;
  std::string source;  // path on disk
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "ventrel-pack: %s\nusage: ventrel-pack [--threads N] [--block-size MIB] [--depfile FILE] INPUT OUTPUT\n"
               "       ventrel-pack --version-label [--strict] MANIFEST\n",
               problem.c_str());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  std::uint32_t threads = 0;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--threads" || arg == "--block-size" || arg == "--depfile") {
      if (i + 1 >= argc) usage(arg + " needs a value");
      std::string value = argv[++i];
      if (arg == "--depfile") {
        options.depfile = value;
        continue;
      }
      char* end = nullptr;
      unsigned long number = std::strtoul(value.c_str(), &end, 10);
      bool valid = !value.empty() && value[0] != '-' && *end == '\0';
      if (arg == "--block-size") {
        if (!valid || number > 1024) usage("--block-size takes a number of MiB from 0 to 1024");
        options.xz.block_size = static_cast<std::uint64_t>(number) << 20;
        continue;
      }
      if (!valid || number > 64) usage("--threads takes a number from 0 to 64");
      threads = static_cast<std::uint32_t>(number);
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) usage("needs INPUT and OUTPUT");
  options.xz.threads = threads == 0 ? std::max(1u, lzma_cputhreads()) : threads;
  options.input = positional[0];
  options.output = positional[1];
  return options;
}

// The latest modification time the payload records: SOURCE_DATE_EPOCH if set (seconds since
// 1970), else no limit.
std::optional<std::int64_t> source_date_epoch() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long seconds = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || seconds < 0) {
    throw std::runtime_error(std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + text);
  }
  return seconds;
}

// What an entry of the release folder is when it is neither a regular file nor a folder.
std::string what_is(const fs::path& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    return error ? "a symbolic link" : "a symbolic link to " + target.string();
  }
  if (S_ISFIFO(info.st_mode)) return "a named pipe";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISCHR(info.st_mode)) return "a character device";
  if (S_ISBLK(info.st_mode)) return "a block device";
  return "neither a regular file nor a folder";
}

// Every folder and regular file below `root`, with the archive path `<release folder>/<relative
// path>` (the release folder of identity.h; a folder's with a '/' at its end), sorted by archive
// path; the root itself is the release folder's entry. Folders are entered (and listed in
// `folders`). Anything else is refused, every one of them named at once: the payload holds regular
// files and folders only, and following a link could pack what lies outside the folder.
std::vector<SourceEntry> list_release(const fs::path& root, std::vector<std::string>& folders) {
  std::vector<SourceEntry> entries;
  std::vector<std::string> refused;
  std::optional<std::int64_t> latest = source_date_epoch();
  auto add = [&](const fs::path& path, const struct stat& info, bool folder) {
    SourceEntry entry;
    std::string relative = path == root ? std::string() : path.lexically_relative(root).generic_string();
    entry.entry.path = std::string(ventrel::identity::kReleaseFolder) + (relative.empty() ? "" : "/" + relative);
    if (folder) entry.entry.path += "/";
    entry.entry.folder = folder;
    entry.entry.size = folder ? 0 : static_cast<std::uint64_t>(info.st_size);
    entry.entry.mtime = latest ? std::min<std::int64_t>(info.st_mtim.tv_sec, *latest) : info.st_mtim.tv_sec;
    entry.source = path.string();
    entries.push_back(std::move(entry));
  };
  auto stat_of = [](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    return info;
  };
  add(root, stat_of(root), true);
  folders.push_back(root.string());
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    struct stat info = stat_of(path);
    if (S_ISDIR(info.st_mode)) {
      folders.push_back(path.string());
      add(path, info, true);
    } else if (S_ISREG(info.st_mode)) {
      add(path, info, false);
    } else {
      refused.push_back(path.string() + ": " + what_is(path, info));
    }
  }
  if (!refused.empty()) {
    std::sort(refused.begin(), refused.end());
    std::string listed;
    for (const std::string& line : refused) listed += "\n  " + line;
    throw std::runtime_error(root.string() + " holds " + std::to_string(refused.size()) +
                             (refused.size() == 1 ? " entry" : " entries") +
                             " the payload cannot carry (it holds regular files and folders only; a link is "
                             "never followed, it could pack what lies outside the folder): put what "
                             "they stand for in their place, or leave them out" + listed);
  }
  std::sort(entries.begin(), entries.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return a.entry.path < b.entry.path; });
  return entries;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A wrong folder would still pack, and the installer made from it would fail only on the user's
// machine, once everything is unpacked and the main program is not there. The usual mistakes are
// refused here, each named: nothing in the folder; the parent of the release folder given (it
// holds a release folder of its own, compared without case as Windows does); no main program at
// the top. One whose name differs in case only is refused as well, naming what was found: the
// install checks, links and registers the identity's name, which only a file system blind to case
// would let pass.
void check_release_folder(const fs::path& root, const std::vector<SourceEntry>& entries) {
  const std::string folder = root.string();
  const std::string executable = ventrel::identity::kExecutable;
  if (std::none_of(entries.begin(), entries.end(), [](const SourceEntry& entry) { return !entry.entry.folder; })) {
    throw std::runtime_error(folder + " holds no files: give the application's release folder, the one with " +
                             executable + " at its top");
  }
  const std::string nested = lower_case(ventrel::identity::kReleaseFolder);
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink() && lower_case(entry.path().filename().string()) == nested) {
      throw std::runtime_error(folder + " holds a folder " + entry.path().filename().string() +
                               " of its own: give that folder, " + entry.path().string() + ", as the release folder");
    }
  }
  const std::string top = std::string(ventrel::identity::kReleaseFolder) + "/";
  const std::string main_program = top + executable;
  std::vector<std::string> by_case;
  for (const SourceEntry& entry : entries) {
    if (entry.entry.folder) continue;
    if (entry.entry.path == main_program) return;
    if (lower_case(entry.entry.path) == lower_case(main_program)) by_case.push_back(entry.entry.path.substr(top.size()));
  }
  if (!by_case.empty()) {
    throw std::runtime_error(folder + " has no " + executable + " at its top, only " + by_case.front() +
                             ", which differs in case: the main program must be named " + executable +
                             " exactly, rename it");
  }
  throw std::runtime_error(folder + " has no " + executable + " at its top: the installer would find no main program in it");
}

class Progress {
 public:
  explicit Progress(std::uint64_t total) : total_(total), live_(::isatty(STDOUT_FILENO) == 1) {}

  void update(std::uint64_t done) {
    // A small tree is packed in a blink; its summary line is enough.
    if (total_ < kQuietBelow) return;
    int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    if (live_) {
      if (percent == shown_) return;
      std::printf("\rventrel-pack: %3d%%  %llu of %llu bytes", percent, static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total_));
    } else {
      // A build log gets one line per tenth.
      if (percent / 10 == shown_ / 10) return;
      std::printf("ventrel-pack: %3d%%\n", percent / 10 * 10);
    }
    shown_ = percent;
    std::fflush(stdout);
  }

  void done() {
    if (live_ && shown_ >= 0) std::printf("\n");
  }

 private:
  std::uint64_t total_;
  bool live_;
  int shown_ = -1;
};

void pack_entry(const SourceEntry& file, ventrel::pack::XzWriter& xz, std::string& buffer, Progress& progress,
                std::uint64_t& done) {
  if (file.entry.folder) {
    xz.write(ventrel::pack::header_records(file.entry));
    return;
  }
  std::FILE* in = std::fopen(file.source.c_str(), "rb");
  if (!in) throw std::runtime_error("cannot open " + file.source + ": " + std::strerror(errno));
  xz.write(ventrel::pack::header_records(file.entry));
  std::uint64_t left = file.entry.size;
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    std::size_t got = std::fread(buffer.data(), 1, want, in);
    if (got != want) break;
    xz.write(std::string_view(buffer.data(), got));
    left -= got;
    done += got;
    progress.update(done);
  }
  bool changed = left > 0 || std::fgetc(in) != EOF;
  bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) throw std::runtime_error("cannot read " + file.source);
  if (changed) throw std::runtime_error(file.source + " changed size while it was being packed");
  xz.write(ventrel::pack::record_padding(file.entry.size));
}

// Make's rule syntax as Ninja reads it: blanks, '#' and '$' escaped.
std::string depfile_path(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void write_depfile(const std::string& depfile, const std::string& output, const std::vector<std::string>& inputs) {
  std::string text = depfile_path(output) + ":";
  for (const std::string& input : inputs) text += " \\\n  " + depfile_path(input);
  text += "\n";
  std::FILE* file = std::fopen(depfile.c_str(), "wb");
  if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
    throw std::runtime_error("cannot write " + depfile);
  }
}

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

void report(const char* what, std::uint64_t tar_bytes, std::uint64_t xz_bytes, double seconds) {
  std::printf("ventrel-pack: %s: tar %llu bytes (%.1f MiB) -> xz %llu bytes (%.1f MiB), %.1f%%, %.1f s\n", what,
              static_cast<unsigned long long>(tar_bytes), mebibytes(tar_bytes),
              static_cast<unsigned long long>(xz_bytes), mebibytes(xz_bytes),
              tar_bytes ? 100.0 * static_cast<double>(xz_bytes) / static_cast<double>(tar_bytes) : 0.0, seconds);
}

void run(const Options& options) {
  auto started = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  // Written beside the output and renamed at the end: a failed run leaves no half payload behind.
  std::string temporary = options.output + ".partial";
  std::vector<std::string> inputs;
  try {
    if (!fs::is_directory(options.input)) {
      std::uint64_t tar_bytes = ventrel::pack::verify_single_xz_stream(options.input);
      fs::copy_file(options.input, temporary, fs::copy_options::overwrite_existing);
      inputs.push_back(options.input);
      fs::rename(temporary, options.output);
      report("copied", tar_bytes, fs::file_size(options.output), seconds());
    } else {
      std::vector<SourceEntry> entries = list_release(options.input, inputs);
      check_release_folder(options.input, entries);
      std::uint64_t total = 0;
      std::size_t files = 0;
      ventrel::pack::XzOptions xz_options = options.xz;
      xz_options.input_size = ventrel::pack::end_of_archive().size();
      for (const SourceEntry& entry : entries) {
        total += entry.entry.size;
        xz_options.input_size += ventrel::pack::header_records(entry.entry).size() + entry.entry.size +
                                 ventrel::pack::record_padding(entry.entry.size).size();
        if (entry.entry.folder) continue;
        ++files;
        inputs.push_back(entry.source);
      }
      ventrel::pack::XzWriter xz(temporary, xz_options);
      Progress progress(total);
      std::string buffer(kReadSize, '\0');
      std::uint64_t done = 0;
      for (const SourceEntry& entry : entries) pack_entry(entry, xz, buffer, progress, done);
      xz.write(ventrel::pack::end_of_archive());
      xz.finish();
      progress.done();
      std::uint64_t tar_bytes = xz.bytes_in();
      fs::rename(temporary, options.output);
      const std::size_t folders = entries.size() - files;
      std::printf("ventrel-pack: %zu file%s and %zu folder%s from %s\n", files, files == 1 ? "" : "s", folders,
                  folders == 1 ? "" : "s", options.input.c_str());
      std::string form = options.xz.block_size == 0
                             ? std::string("packed (one block)")
                             : "packed (" + std::to_string(options.xz.block_size >> 20) + " MiB blocks, " +
                                   std::to_string(options.xz.threads) + " threads)";
      report(form.c_str(), tar_bytes, fs::file_size(options.output), seconds());
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
  if (!options.depfile.empty()) write_depfile(options.depfile, options.output, inputs);
}

}  // namespace

// "v" and a release version as versions are written: digits in groups between single dots, then
// optionally '-' and a pre-release part (semantic versioning's: dot-separated letters, digits and
// '-'), such as v4.2.0 or v4.2.0-beta.1.
bool is_release_label(const std::string& label) {
  static const std::regex kRelease(R"(v[0-9]+(\.[0-9]+)*(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)");
  return std::regex_match(label, kRelease);
}

// Prints the label for the manifest at `path` and where it came from; 1 when it cannot be read,
// or under `strict` when it gives no release version.
int print_version_label(const std::string& path, bool strict) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "ventrel-pack: cannot open the manifest %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::string manifest;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) manifest.append(buffer, got);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "ventrel-pack: cannot read the manifest %s\n", path.c_str());
    return 1;
  }
  std::string_view text = ventrel::pack::without_byte_order_mark(manifest);
  std::optional<ventrel::VersionLine> line = ventrel::version_line_in(text);
  if (strict && !line) {
    std::fprintf(stderr,
                 "ventrel-pack: the manifest %s has no version: line with a value, so the installer would "
                 "register the fallback %s: give the release's version there (such as version: 4.2.0+17); %s\n",
                 path.c_str(), ventrel::kFallbackVersionLabel, ventrel::pack::passed_over_lines(text).c_str());
    return 1;
  }
  if (strict) {
    std::string misplaced = ventrel::pack::misplaced_version_line(text, *line);
    if (!misplaced.empty()) {
      std::fprintf(stderr, "ventrel-pack: the manifest %s %s\n", path.c_str(), misplaced.c_str());
      return 1;
    }
  }
  if (strict && !is_release_label(line->label)) {
    std::fprintf(stderr,
                 "ventrel-pack: the manifest %s gives the version label %s (line %zu: %s), which is not v and "
                 "a version: digits and dots (v4.2.0), optionally with a pre-release part (v4.2.0-beta.1)\n",
                 path.c_str(), line->label.c_str(), line->number, line->text.c_str());
    return 1;
  }
  if (line) {
    std::printf("%s\nline %zu: %s\n", line->label.c_str(), line->number, line->text.c_str());
  } else {
    std::printf("%s\nfallback\n", ventrel::kFallbackVersionLabel);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--version-label") {
    bool strict = argc == 4 && std::string(argv[2]) == "--strict";
    if (argc != 3 && !strict) usage("--version-label takes [--strict] and one MANIFEST");
    return print_version_label(argv[argc - 1], strict);
  }
  Options options = parse_options(argc, argv);
  try {
    run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ventrel-pack: %s\n", error.what());
    return 1;
  }
  return 0;
}
