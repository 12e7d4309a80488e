// Locks are named mutexes in the session's Local\ namespace: one per signed-in user, and released
// by the system when the holder ends, however it ends.

#include "platform/win32/wide.h"
#include "platform/win32/win32_platform.h"

namespace ventrel {

namespace {

// A mutex belongs to the thread that took it; the holder releases it on that same thread.
class MutexLock : public HeldLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~MutexLock() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

}  // namespace

Result<std::unique_ptr<HeldLock>> Win32Platform::try_lock(const std::string& name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, to_wide("Local\\" + name).c_str());
  if (!mutex) return last_error();
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the last holder ended without releasing it; nothing it guarded is in use
      return std::unique_ptr<HeldLock>(std::make_unique<MutexLock>(mutex));
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      return std::unique_ptr<HeldLock>();
    default: {
      Error error = last_error();
      CloseHandle(mutex);
      return error;
    }
  }
}

}  // namespace ventrel
