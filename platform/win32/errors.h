#pragma once

// The platform's error texts from Windows error codes, and the one decision of what counts as a
// hold (platform/hold.h).

#include <windows.h>

#include "platform/hold.h"
#include "platform/result.h"

namespace ventrel {

// Whether `code`, met by `operation` at `target`, is another process holding what the call needed:
// the same call may well succeed a moment later.
bool is_hold(DWORD code, FileOperation operation, TargetKind target);

// The kind of target is_hold reads, from an entry's attributes (INVALID_FILE_ATTRIBUTES: nothing
// could be looked at).
TargetKind target_kind(DWORD attributes);

// The calling thread's last error, and any Windows error code, as the system's message with
// " (os error N)" appended (system_error_text), marked held as is_hold decides.
Error last_error(FileOperation operation = FileOperation::other, TargetKind target = TargetKind::unknown);
Error win32_error(DWORD code, FileOperation operation = FileOperation::other, TargetKind target = TargetKind::unknown);

}  // namespace ventrel
