// Background tasks that are never detached: each runs on its own thread, which is joined
// once the task has finished (or at process exit).
#pragma once

#include <functional>

#include "base/context.h"

namespace tolv::service {

// Runs `fn` on a new thread and returns a signal that is done once `fn` has returned.
// Threads of finished tasks are joined by later calls. Once the process has joined its tasks at
// exit, `fn` is dropped and the signal returned is done already.
Context StartBackgroundTask(std::function<void()> fn);

}  // namespace tolv::service
