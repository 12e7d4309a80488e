// Another process holding a file as a running program or an editor does: open for reading, shared
// for reading only (no delete sharing), until the test says to let go.
//
//   hold-file FILE READY RELEASE   opens FILE, creates READY, and closes FILE once RELEASE exists
//                                  (or after ten minutes, should the test have died)

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  for (int waited = 0; waited < 10 * 60 * 20 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++waited) Sleep(50);
  CloseHandle(held);
  return 0;
}
