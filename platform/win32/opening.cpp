/*
 * Opens entries with the final link left unfollowed, either by one name under a folder's handle or
 * by a path. The relative form answers the raw NT status, which nt_error can turn into a Windows
 * error. Each ntdll function is looked up on first use and kept in a static.
 */
#include "platform/win32/opening.h"

#include "platform/win32/errors.h"

namespace ventrel::win32 {

namespace {

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(NTSTATUS);

}  // namespace

Error nt_error(NTSTATUS status) {
  static const auto to_dos = ntdll_function<RtlNtStatusToDosErrorFunction>("RtlNtStatusToDosError");
  return win32_error(to_dos ? to_dos(status) : ERROR_GEN_FAILURE);
}

NTSTATUS open_relative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                       HANDLE& opened) {
  static const auto create = ntdll_function<NtCreateFileFunction>("NtCreateFile");
  // Set before the early return, so a caller finds INVALID_HANDLE_VALUE after every failure.
  opened = INVALID_HANDLE_VALUE;
  if (!create) return kNotImplemented;
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  // Counted in bytes without the NUL: a name of 5 characters gives 10.
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE access, so it is added whatever the caller
  // asked for.
  NTSTATUS status = create(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
                           disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) opened = INVALID_HANDLE_VALUE;
  return status;
}

HANDLE open_entry(const std::wstring& path, DWORD access) {
  // Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW cannot open a folder.
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace ventrel::win32
