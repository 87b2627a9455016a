#pragma once
// Starting external programs. The child gets its argument vector exactly as
// given (empty arguments left out), no shell, the program's own folder as its
// working folder, the inherited environment (with the variables of
// SetChildVariable) and /dev/null as standard input.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace platform {

// Raised when a program cannot be started at all. The text is
// "Failed to execute <command line> : <errno>".
class LaunchError : public std::runtime_error {
public:
    LaunchError(const QString& commandLine, int error);
    int error() const { return error_; }

private:
    int error_;
};

// Raised by Run once StopCurrent() was called: at once when the stop came
// before the start, or when the stopped child has ended. error() is ECANCELED.
class LaunchStopped : public LaunchError {
public:
    explicit LaunchStopped(const QString& commandLine);
};

// The command line as text, for messages and logs only (never parsed again):
// the program and each argument separated by one blank; a text holding a
// blank and no double quote is enclosed in double quotes.
QString CommandLineText(const QString& program, const QStringList& args);

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the program and waits for it without a time limit of its own.
    // A relative program path ("res/arc") names a file below ProgramDir().
    // Hidden sends the child's output to /dev/null. Returns the exit status
    // (128 + signal number when the child was killed). Throws LaunchError
    // when the program cannot be started, LaunchStopped after a stop.
    virtual int Run(const QString& program, const QStringList& args, bool hidden) = 0;
    // Stops every running child (runs may be made from several threads at
    // once) and every process each started (its process group: SIGTERM, then
    // SIGKILL after a short grace), from any thread; it does not wait for the
    // children. Also makes later Run calls throw
    // LaunchStopped at once until ClearStop().
    virtual void StopCurrent() = 0;
    virtual void ClearStop() = 0;
    // Stops the one running child started with exactly these arguments (and
    // its process group: SIGTERM, then SIGKILL after a short grace), from any
    // thread, without waiting for it; its Run returns its status as for any
    // child a signal ended. Nothing happens when none runs; later runs are
    // not affected. A launcher that cannot tell its runs apart leaves it be.
    virtual void StopRun(const QStringList& args) { (void)args; }
};

// Sets a variable in the environment of every child the real launcher
// starts from now on, in place of an inherited one of the same name; an empty
// value takes it away again (the inherited environment as it is). Safe from
// any thread; a child already started keeps what it got.
void SetChildVariable(const QByteArray& name, const QString& value);
// The environment a child gets as "NAME=value" entries: the inherited one
// with the variables of SetChildVariable in place; empty when there are
// none (the inherited one as it is).
std::vector<QByteArray> ChildEnvironmentEntries();

// The launcher every layer above uses; tests may put a recording fake here.
Launcher& CurrentLauncher();
void SetLauncher(Launcher* launcher); // nullptr restores the real one

} // namespace platform
