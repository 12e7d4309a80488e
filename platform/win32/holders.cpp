// Who holds a file, asked of the Restart Manager: it knows which processes have a file open (and
// which services), the way Windows' own installers find what to close. It tracks files only, so a
// folder is asked about as the files beneath it, up to kMostFiles of them.
//
// rstrtmgr.dll is loaded from System32 alone, never from the exe's own folder (for a download the
// Downloads folder, where anything may lie). Wine's Restart Manager answers nothing; so does a
// system where the session cannot be had: the answer is then empty, never an error.

#include <windows.h>
#include <restartmanager.h>

#include <vector>

#include "platform/system_platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/system_function.h"
#include "platform/win32/wide.h"

namespace ventrel {

namespace {

constexpr std::size_t kMostFiles = 4096;

struct RestartManager {
  decltype(&RmStartSession) start_session = nullptr;
  decltype(&RmRegisterResources) register_resources = nullptr;
  decltype(&RmGetList) get_list = nullptr;
  decltype(&RmEndSession) end_session = nullptr;

  bool usable() const { return start_session && register_resources && get_list && end_session; }
};

const RestartManager& restart_manager() {
  static const RestartManager loaded = [] {
    RestartManager functions;
    HMODULE module = win32::system_module(L"rstrtmgr.dll");
    if (!module) return functions;
    functions.start_session = win32::module_function<decltype(&RmStartSession)>(module, "RmStartSession");
    functions.register_resources = win32::module_function<decltype(&RmRegisterResources)>(module, "RmRegisterResources");
    functions.get_list = win32::module_function<decltype(&RmGetList)>(module, "RmGetList");
    functions.end_session = win32::module_function<decltype(&RmEndSession)>(module, "RmEndSession");
    return functions;
  }();
  return loaded;
}

// The files beneath `folder` (a full path in "\\?\" form), depth first, never entering a link or
// junction.
void add_files_beneath(const std::wstring& folder, std::vector<std::wstring>& files) {
  std::vector<std::wstring> pending{folder};
  while (!pending.empty() && files.size() < kMostFiles) {
    const std::wstring current = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((current + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(current + L"\\" + name);
      } else if (files.size() < kMostFiles) {
        files.push_back(current + L"\\" + name);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
}

// The program's file name, from the process itself when it is still the one the Restart Manager
// saw (same id, same start time); else the name the Restart Manager gave.
std::string name_of(const RM_PROCESS_INFO& info) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.Process.dwProcessId));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (process.valid() && GetProcessTimes(process.get(), &created, &exited, &kernel, &user) &&
      CompareFileTime(&created, &info.Process.ProcessStartTime) == 0) {
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) {
      image.resize(length);
      return from_wide(image.substr(image.find_last_of(L"\\/") + 1));
    }
  }
  return from_wide(info.strAppName[0] ? info.strAppName : info.strServiceShortName);
}

}  // namespace

std::vector<FileHolder> SystemPlatform::processes_holding(const std::string& path) {
  std::vector<FileHolder> holders;
  const RestartManager& rm = restart_manager();
  if (!rm.usable()) return holders;

  const std::wstring full = to_long_path(path);
  std::vector<std::wstring> files;
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return holders;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    add_files_beneath(full, files);
  } else {
    files.push_back(full);
  }
  if (files.empty()) return holders;
  // The Restart Manager takes paths in the usual form; only one too long for it keeps the prefix.
  std::vector<LPCWSTR> names;
  for (std::wstring& file : files) {
    std::wstring usual = without_long_prefix(file);
    if (usual.size() < MAX_PATH) file = std::move(usual);
    names.push_back(file.c_str());
  }

  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start_session(&session, 0, key) != ERROR_SUCCESS) return holders;
  std::vector<RM_PROCESS_INFO> found;
  if (rm.register_resources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr) ==
      ERROR_SUCCESS) {
    // The list may grow between the two calls; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
      UINT needed = 0;
      UINT count = static_cast<UINT>(found.size());
      DWORD reasons = 0;
      const DWORD listed = rm.get_list(session, &needed, &count, found.empty() ? nullptr : found.data(), &reasons);
      if (listed == ERROR_SUCCESS) {
        found.resize(count);
        break;
      }
      found.clear();
      if (listed != ERROR_MORE_DATA) break;
      found.resize(needed + 2);
    }
  }
  rm.end_session(session);
  for (const RM_PROCESS_INFO& info : found) holders.push_back(FileHolder{info.Process.dwProcessId, name_of(info)});
  return holders;
}

}  // namespace ventrel
