// Operations a thread applies to itself: its scheduling priority.
#pragma once

namespace sys {

// Applies a priority (the values of thread.h) to the calling thread, as far as an unprivileged
// process may: lower priorities are applied, higher ones are only kept by the caller's record.
void ApplyCurrentThreadPriority(int priority);

}  // namespace sys
