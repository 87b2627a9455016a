#pragma once
// What a command-line front end needs from the terminal: whether standard
// error is one (a status line may then be rewritten in place), and the stop
// signals (Ctrl-C, SIGTERM, SIGHUP) turned into calls on an event loop's thread.
#include <QObject>

#include <functional>

namespace platform {

bool StandardErrorIsTerminal();

// From this call on, every SIGINT, SIGTERM and SIGHUP the process receives calls
// onStop(signal number) on the thread that owns context, from its event loop
// (never inside the signal handler). A later call replaces the handler; a
// null onStop restores the default action (the signal ends the process).
void WatchStopSignals(QObject* context, std::function<void(int)> onStop);

} // namespace platform
