#pragma once
// The window-thread bridge: the worker reads and writes controls only by
// running a function on the window thread and waiting for it.
#include <functional>

namespace platform {

// Runs fn on the window (main) thread and waits for it; on the window thread
// itself it runs at once. An exception thrown by fn reaches the caller.
void OnWindowThread(const std::function<void()>& fn);

} // namespace platform
