// Folders held open as handles (Directory), and what is made inside them by name: relative to the
// folder's handle, never through a link or junction.

#include "platform/win32/directories.h"

#include <utility>

#include "platform/system_platform.h"
#include "platform/win32/checked_open.h"
#include "platform/win32/delete_rename.h"
#include "platform/win32/entry_paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/links.h"
#include "platform/win32/opening.h"
#include "platform/win32/output_file.h"
#include "platform/win32/resolved_paths.h"
#include "platform/win32/wide.h"

namespace ventrel {

namespace win32 {

Result<std::wstring> stored_name(const std::string& utf8_name) {
  std::wstring name = to_wide(utf8_name);
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  Error invalid{"\"" + utf8_name + "\" is not a name Windows allows for a file or folder"};
  if (name.empty()) return invalid;
  for (wchar_t c : name) {
    if (c < 32 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) return invalid;
  }
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (CompareStringOrdinal(base.c_str(), -1, device, -1, TRUE) == CSTR_EQUAL) return invalid;
  }
  if (base.size() == 4 && base[3] >= L'0' && base[3] <= L'9' &&
      (CompareStringOrdinal(base.c_str(), 3, L"COM", 3, TRUE) == CSTR_EQUAL ||
       CompareStringOrdinal(base.c_str(), 3, L"LPT", 3, TRUE) == CSTR_EQUAL)) {
    return invalid;
  }
  return name;
}

}  // namespace win32

namespace {

using win32::Opened;

class Win32Directory final : public Directory {
 public:
  Win32Directory(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)), resolved_(handle) {}
  const std::string& path() const override { return path_; }
  HANDLE handle() const { return handle_.get(); }

  // What `child`, opened as `name` in this folder, holds, with its attributes.
  Result<win32::Classified> classify_child(HANDLE child, const std::wstring& name) {
    return win32::classify_in_folder(child, resolved_, name);
  }

 private:
  Handle handle_;
  std::string path_;
  win32::ResolvedFolder resolved_;
};

}  // namespace

Result<std::unique_ptr<Directory>> SystemPlatform::open_directory(const std::string& path) {
  Handle folder(CreateFileW(win32::entry_path(path).c_str(), win32::kFolderAccess, win32::kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.get(), &info)) return last_error();
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return win32_error(ERROR_DIRECTORY);
  return std::unique_ptr<Directory>(std::make_unique<Win32Directory>(folder.release(), path));
}

Result<std::unique_ptr<Directory>> SystemPlatform::open_or_create_directory(Directory& parent, const std::string& name) {
  Result<std::wstring> stored = win32::stored_name(name);
  if (!stored) return stored.error();
  auto& folder = static_cast<Win32Directory&>(parent);
  HANDLE opened;
  NTSTATUS status = win32::open_relative(folder.handle(), *stored, win32::kFolderAccess, FILE_OPEN_IF,
                                         win32::kFileDirectoryFile, opened);
  if (status < 0) return win32::nt_error(status);
  Handle child(opened);
  Result<win32::Classified> classified = folder.classify_child(child.get(), *stored);
  if (!classified) return classified.error();
  if (classified->what != Opened::entry) return win32::link_refused();
  std::string path = folder.path();
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return std::unique_ptr<Directory>(std::make_unique<Win32Directory>(child.release(), path + name));
}

Result<std::unique_ptr<OutputFile>> SystemPlatform::create_file_in(Directory& parent, const std::string& name) {
  Result<std::wstring> stored = win32::stored_name(name);
  if (!stored) return stored.error();
  auto& folder = static_cast<Win32Directory&>(parent);
  // Made anew every time: opening what is there would follow a link, or write through a hard
  // link into a file outside. A name taken is freed first: the entry itself is opened (a link
  // as a link) and removed, unless it is a folder, or Wine opened what a link points to.
  for (int attempt = 0;; ++attempt) {
    HANDLE opened;
    NTSTATUS status = win32::open_relative(folder.handle(), *stored, GENERIC_WRITE, FILE_CREATE,
                                           win32::kFileNonDirectoryFile, opened);
    if (status >= 0) return win32::make_output_file(opened);
    if (status != win32::kObjectNameCollision || attempt == 3) return win32::nt_error(status);
    status = win32::open_relative(folder.handle(), *stored, win32::kRemoveAccess, win32::kFileOpen, 0, opened);
    // Under Wine a link to nothing is there for creating and missing for opening.
    if (status < 0) return win32::nt_error(status);
    Handle taken(opened);
    Result<win32::Classified> classified = folder.classify_child(taken.get(), *stored);
    if (!classified) return classified.error();
    auto [what, attributes] = *classified;
    if (what != Opened::link) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return win32_error(ERROR_ACCESS_DENIED, FileOperation::create, TargetKind::folder);
      }
      if (what == Opened::through_link) return win32::followed_link_removal_error();
    }
    if (Status removed = win32::delete_entry(taken.get(), attributes); !removed) return removed.error();
  }
}

}  // namespace ventrel
