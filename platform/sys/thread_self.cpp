// Priority of the calling thread, through its nice value.
#include "platform/sys/thread_self.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sys/thread.h"

namespace sys {

void ApplyCurrentThreadPriority(int priority) {
  int nice = 0;
  if (priority <= kPriorityIdle) nice = 19;
  else if (priority <= kPriorityLowest) nice = 10;
  else if (priority < kPriorityNormal) nice = 5;
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  int cur = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice > cur) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

}  // namespace sys
