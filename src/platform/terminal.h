#pragma once
// What a command-line front end needs from the terminal: whether standard
// error or output is one (a status line may then be rewritten in place), how
// wide it is, and the stop signals (Ctrl-C, SIGTERM, SIGHUP) turned into calls
// on an event loop's thread.
#include <QObject>

#include <functional>

namespace platform {

bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();
// The width in characters of the terminal on standard error, else on
// standard output; 0 when neither is one or it does not say.
int TerminalColumns();

// From this call on, every SIGINT, SIGTERM and SIGHUP the process receives calls
// onStop(signal number) on the thread that owns context, from its event loop
// (never inside the signal handler). A later call replaces the handler; a
// null onStop restores the default action (the signal ends the process).
void WatchStopSignals(QObject* context, std::function<void(int)> onStop);

} // namespace platform
