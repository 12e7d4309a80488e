// The run log's needs on Windows.

#include "platform/log_file.h"

#include <windows.h>

#include <cstdio>

#include "platform/system_platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/system_function.h"
#include "platform/win32/wide.h"

namespace ventrel {

namespace {

class Win32LogFile : public LogFile {
 public:
  Win32LogFile(std::string path, Handle file) : path_(std::move(path)), file_(std::move(file)) {}

  const std::string& path() const override { return path_; }

  bool append(std::string_view bytes) override {
    LARGE_INTEGER end{};
    return SetFilePointerEx(file_.get(), LARGE_INTEGER{}, &end, FILE_END) && write_all(bytes);
  }

  bool rewrite(std::uint64_t offset, std::string_view bytes) override {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN) && write_all(bytes) && SetEndOfFile(file_.get());
  }

 private:
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr) || written == 0) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  std::string path_;
  Handle file_;
};

std::string language_of(LANGID language) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 1) return from_wide(name);
  char number[16];
  std::snprintf(number, sizeof number, "0x%04x", static_cast<unsigned>(language));
  return number;
}

// The processor the system itself runs on: an x64 program also runs on ARM64, emulated, and what
// the web view's runtime does there differs.
std::string native_machine() {
  using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  USHORT process = 0;
  USHORT native = 0;
  auto is_wow64_process2 = win32::system_function<IsWow64Process2Function>(L"kernel32.dll", "IsWow64Process2");
  if (is_wow64_process2 && is_wow64_process2(GetCurrentProcess(), &process, &native)) {
    switch (native) {
      case IMAGE_FILE_MACHINE_AMD64: return "x64";
      case IMAGE_FILE_MACHINE_ARM64: return "arm64";
      case IMAGE_FILE_MACHINE_I386: return "x86";
      default: return "machine 0x" + std::to_string(native);
    }
  }
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? "arm64" : "x64";
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

}  // namespace

// A mutex name takes no backslash and is limited in length: the folder goes into it as a hash.
std::unique_ptr<ExclusiveLock> lock_log_folder(const std::string& folder) {
  std::string folded = folder;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  char name[48];
  std::snprintf(name, sizeof name, "ventrel-setup-log-%016llx", static_cast<unsigned long long>(fnv1a(folded)));
  Result<std::unique_ptr<ExclusiveLock>> taken = system_platform().try_lock(name);
  return taken ? std::move(*taken) : nullptr;
}

std::string temp_folder() {
  using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto get_temp_path = win32::system_function<GetTempPathFunction>(L"kernel32.dll", "GetTempPath2W");
  if (!get_temp_path) get_temp_path = GetTempPathW;
  // Either answers at most MAX_PATH + 1 characters, the final separator included.
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD length = get_temp_path(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return {};
  std::string path = from_wide(std::wstring_view(buffer, length));
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

std::string system_description() {
  // RtlGetVersion tells the truth; GetVersionExW answers what the manifest claims to support.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  auto rtl_get_version = win32::system_function<RtlGetVersionFunction>(L"ntdll.dll", "RtlGetVersion");
  std::string line = "Windows";
  if (rtl_get_version && rtl_get_version(&version) == 0) {
    line += " " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
            std::to_string(version.dwBuildNumber);
    // The update revision: which monthly update the machine has.
    DWORD revision = 0;
    DWORD size = sizeof revision;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR",
                     RRF_RT_REG_DWORD, nullptr, &revision, &size) == ERROR_SUCCESS) {
      line += "." + std::to_string(revision);
    }
  }
  line += " " + native_machine() + ", UI language " + language_of(GetUserDefaultUILanguage());
  if (const char* wine = win32::wine_version()) line += ", Wine " + std::string(wine);
  return line;
}

// CREATE_NEW fails on any entry of that name; FILE_FLAG_OPEN_REPARSE_POINT keeps a link planted
// there from being followed to make its target instead (CREATE_NEW alone would do that for a
// dangling link). Not inherited: the installer starts other programs.
std::unique_ptr<LogFile> create_log_file(const std::string& path) {
  Handle file(CreateFileW(to_long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return nullptr;
  return std::make_unique<Win32LogFile>(path, std::move(file));
}

}  // namespace ventrel
