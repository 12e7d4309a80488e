// Locks are named mutexes in the session's Local\ namespace: one per signed-in user, and released
// by the system when the holder ends, however it ends.

#include <utility>

#include "platform/win32/wide.h"
#include "platform/system_platform.h"
#include "platform/win32/handle.h"

namespace ventrel {

namespace {

// A mutex belongs to the thread that took it; the holder releases it on that same thread.
class MutexLock : public ExclusiveLock {
 public:
  explicit MutexLock(Handle mutex) : mutex_(std::move(mutex)) {}
  ~MutexLock() override { ReleaseMutex(mutex_.get()); }

 private:
  Handle mutex_;
};

}  // namespace

Result<std::unique_ptr<ExclusiveLock>> SystemPlatform::try_lock(const std::string& name) {
  Handle mutex(CreateMutexW(nullptr, FALSE, to_wide("Local\\" + name).c_str()));
  if (!mutex.valid()) return last_error();
  switch (WaitForSingleObject(mutex.get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the last holder ended without releasing it; nothing it guarded is in use
      return std::unique_ptr<ExclusiveLock>(std::make_unique<MutexLock>(std::move(mutex)));
    case WAIT_TIMEOUT:
      return std::unique_ptr<ExclusiveLock>();
    default:
      return last_error();
  }
}

}  // namespace ventrel
