// ventrel-call: a developer tool that sends one call through the installer's command dispatcher
// and prints the answer, so the commands can be driven from scripts, tests and benchmarks.
//
//   ventrel-call NAME [ARGS_JSON]   prints `ok "<value>"` or `error "<message>"`; exit 0, 1, or 2
//                                   for an unknown name
//   ventrel-call --link TARGET LINKPATH
//                                   writes a shell link to TARGET at LINKPATH with the installer's
//                                   link writer; exit 0, or 1 with the writer's error on stderr
//   ventrel-call --unpack ARCHIVE DEST
//                                   unpacks a .tar.xz file beneath DEST the way the installer
//                                   unpacks its payload, from the file mapped into memory as the
//                                   payload is mapped with the installer's image; exit 0, or 1
//                                   with the error on stderr
//   ventrel-call --version-label MANIFEST
//                                   prints the version label the installer takes from MANIFEST

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatch.h"
#include "core/payload.h"
#include "core/shell_link.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int call_command(const std::string& name, const std::string& arguments_text) {
  nlohmann::json arguments = nlohmann::json::parse(arguments_text, nullptr, false);
  if (arguments.is_discarded()) {
    print(stderr, "ventrel-call: ARGS_JSON is not valid JSON\n");
    return 2;
  }
  std::optional<ventrel::CommandResult> result = ventrel::dispatch_command(name, arguments);
  if (!result) {
    print(stdout, "error " + json_text("Command " + name + " not found") + "\n");
    return 2;
  }
  print(stdout, std::string(result->ok() ? "ok " : "error ") + json_text(ventrel::answer_text(*result)) + "\n");
  return result->ok() ? 0 : 1;
}

int write_link(const std::string& target, const std::string& link_path) {
  ventrel::Platform& platform = ventrel::system_platform();
  ventrel::Result<ventrel::ShellLink> link = ventrel::prepare_shell_link(platform, target);
  ventrel::Status saved = link ? ventrel::save_shell_link(platform, *link, link_path) : ventrel::Status(link.error());
  if (!saved) {
    print(stderr, saved.error().text + "\n");
    return 1;
  }
  return 0;
}

// A file mapped read-only into memory: its pages are read as the decoder reaches them, never
// copied whole, so what unpacking takes is not hidden behind a copy of the archive.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
#ifdef _WIN32
    if (view_) ::UnmapViewOfFile(view_);
#else
    if (view_) ::munmap(view_, size_);
#endif
  }

  ventrel::Status open(const std::string& path) {
#ifdef _WIN32
    ventrel::Handle file(::CreateFileW(ventrel::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return failure(path);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return failure(path);
    size_ = static_cast<std::size_t>(size.QuadPart);
    // An empty file cannot be mapped; it is an empty archive. The view keeps the file mapped
    // after both handles are closed.
    if (size_ > 0) {
      ventrel::Handle mapping(::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
      if (mapping.valid()) view_ = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    }
    return size_ > 0 && !view_ ? failure(path) : ventrel::Status{};
#else
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return failure(path);
    struct stat info {};
    if (::fstat(file, &info) != 0) {
      ventrel::Status failed = failure(path);
      ::close(file);
      return failed;
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ > 0) {
      void* view = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file, 0);
      if (view != MAP_FAILED) {
        view_ = view;
        ::madvise(view_, size_, MADV_SEQUENTIAL);
      }
    }
    ventrel::Status outcome = size_ > 0 && !view_ ? failure(path) : ventrel::Status{};
    ::close(file);
    return outcome;
#endif
  }

  std::string_view bytes() const { return view_ ? std::string_view(static_cast<const char*>(view_), size_) : ""; }

 private:
  static ventrel::Status failure(const std::string& path) {
#ifdef _WIN32
    std::uint32_t code = ::GetLastError();
#else
    std::uint32_t code = static_cast<std::uint32_t>(errno);
#endif
    return ventrel::Error{"cannot read " + path + ": " + ventrel::system_error_text(code)};
  }

  void* view_ = nullptr;
  std::size_t size_ = 0;
};

int unpack(const std::string& archive, const std::string& destination) {
  ventrel::Platform& platform = ventrel::system_platform();
  MappedFile file;
  ventrel::Status opened = file.open(archive);
  ventrel::Status unpacked = opened ? ventrel::unpack_xz_tar(platform, file.bytes(), destination) : opened;
  if (!unpacked) {
    print(stderr, unpacked.error().text + "\n");
    return 1;
  }
  return 0;
}

int version_label(const std::string& manifest) {
  ventrel::Result<std::string> text = ventrel::system_platform().read_file(manifest);
  if (!text) {
    print(stderr, text.error().text + "\n");
    return 1;
  }
  print(stdout, ventrel::version_label_from(*text) + "\n");
  return 0;
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 4 && args[1] == "--unpack") return unpack(args[2], args[3]);
  if (args.size() == 3 && args[1] == "--version-label") return version_label(args[2]);
  if (args.size() == 4 && args[1] == "--link") return write_link(args[2], args[3]);
  if (args.size() < 2 || args.size() > 3) {
    print(stderr,
          "usage: ventrel-call NAME [ARGS_JSON]\n"
          "       ventrel-call --unpack ARCHIVE DEST\n"
          "       ventrel-call --version-label MANIFEST\n"
          "       ventrel-call --link TARGET LINKPATH\n");
    return 2;
  }
  return call_command(args[1], args.size() == 3 ? args[2] : "{}");
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(ventrel::from_wide(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
