// ventrel-tasklist: the part of Windows' tasklist that the installer's process query uses, for
// test prefixes under Wine, whose own tasklist prints nothing. Tests copy it into the prefix's
// system32 as tasklist.exe.
//
//   tasklist [/FI "IMAGENAME eq NAME"] [/NH]
//
// Prints one line per process (image name, PID, session name, session number, memory usage),
// from a Toolhelp snapshot; image names compare without regard to case, as tasklist does.

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// "12,345 K", or "N/A" when the process cannot be opened.
std::wstring memory_usage(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return L"N/A";
  PROCESS_MEMORY_COUNTERS counters{};
  bool ok = GetProcessMemoryInfo(process, &counters, sizeof counters);
  CloseHandle(process);
  if (!ok) return L"N/A";
  std::wstring digits = std::to_wstring(counters.WorkingSetSize / 1024);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), L",");
  return digits + L" K";
}

void print(const std::wstring& text) {
  // Console code page text, as tasklist writes it.
  int size = WideCharToMultiByte(GetConsoleOutputCP(), 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(GetConsoleOutputCP(), 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring image_filter;
  bool header = true;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = lower(argv[i]);
    if (arg == L"/nh") {
      header = false;
    } else if (arg == L"/fi" && i + 1 < argc) {
      std::wstring filter = argv[++i];
      const std::wstring prefix = L"imagename eq ";
      if (lower(filter.substr(0, prefix.size())) != prefix) {
        print(L"ERROR: The search filter cannot be recognized.\n");
        return 1;
      }
      image_filter = lower(filter.substr(prefix.size()));
    } else {
      print(L"ERROR: Invalid argument/option - '" + std::wstring(argv[i]) + L"'.\nType \"TASKLIST /?\" for usage.\n");
      return 1;
    }
  }

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    print(L"ERROR: The process list cannot be read.\n");
    return 1;
  }
  std::vector<std::wstring> lines;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (!image_filter.empty() && lower(entry.szExeFile) != image_filter) continue;
    DWORD session = 0;
    ProcessIdToSessionId(entry.th32ProcessID, &session);
    wchar_t line[512];
    std::swprintf(line, 512, L"%-25.25ls %8lu %-16ls %11lu %12ls\n", entry.szExeFile,
                  static_cast<unsigned long>(entry.th32ProcessID), L"Console", static_cast<unsigned long>(session),
                  memory_usage(entry.th32ProcessID).c_str());
    lines.push_back(line);
  }
  CloseHandle(snapshot);

  if (lines.empty()) {
    print(L"INFO: No tasks are running which match the specified criteria.\n");
    return 0;
  }
  // tasklist starts its table with an empty line, with or without the column headings.
  print(L"\n");
  if (header) {
    print(L"Image Name                     PID Session Name        Session#    Mem Usage\n"
          L"========================= ======== ================ =========== ============\n");
  }
  for (const std::wstring& line : lines) print(line);
  return 0;
}
