#pragma once

// The stand-in platform's error texts from errno values, and the one decision of what counts as a
// hold there (platform/hold.h).

#include "platform/hold.h"
#include "platform/result.h"

namespace ventrel {

// Whether `code`, met by `operation` at `target`, stands for another process holding what the
// call needed, as a hold does on Windows.
bool is_hold(int code, FileOperation operation, TargetKind target);

// The current errno, or `code`, as a system error text, marked held as is_hold decides.
Error errno_error();
Error errno_error(int code, FileOperation operation = FileOperation::other, TargetKind target = TargetKind::unknown);

}  // namespace ventrel
