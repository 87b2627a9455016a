#include "platform/launcher.h"

#include "platform/programdir.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

LaunchError::LaunchError(const QString& commandLine, int error)
    : std::runtime_error(
          QString("Failed to execute %1 : %2").arg(commandLine, QString::number(error)).toStdString()),
      error_(error)
{
}

LaunchStopped::LaunchStopped(const QString& commandLine) : LaunchError(commandLine, ECANCELED) {}

namespace {

QString QuotedIfBlank(const QString& text)
{
    if (text.contains(' ') && !text.contains('"'))
        return '"' + text + '"';
    return text;
}

constexpr unsigned kCloseRangeCloexec = 1u << 2; // CLOSE_RANGE_CLOEXEC

// How long a stopped child may take to end on SIGTERM before its whole group
// gets SIGKILL.
constexpr auto kStopGrace = std::chrono::milliseconds(1500);

class PosixLauncher : public Launcher {
public:
    int Run(const QString& program, const QStringList& args, bool hidden) override;
    void StopCurrent() override;
    void ClearStop() override;
    void StopRun(const QStringList& args) override;

private:
    struct Child {
        quint64 generation;
        QStringList args;
    };
    // SIGTERM to each child's group now, SIGKILL to those still there after
    // the grace. With lock_ held.
    void Stop(const std::map<pid_t, quint64>& stopping);

    pid_t Spawn(const QString& program, const QStringList& args, bool hidden, int* error);

    std::mutex lock_;
    bool stopped_ = false;
    // The running children (each also its process group), several when runs
    // are made from several threads at once, each with the number of its run,
    // so a late SIGKILL never hits a later child that got the same number.
    std::map<pid_t, Child> children_;
    quint64 generation_ = 0; // counts runs
};

// The variables of SetChildVariable, by name.
std::mutex childVariablesLock;
std::map<QByteArray, QByteArray> childVariables;

// The inherited environment with the variables of SetChildVariable in place
// of their namesakes; empty when there are none (environ is passed as is).
std::vector<QByteArray> ChildEnvironment()
{
    std::lock_guard<std::mutex> guard(childVariablesLock);
    std::vector<QByteArray> out;
    if (childVariables.empty())
        return out;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0 && childVariables.count(entry.left(eq)))
            continue;
        out.push_back(entry);
    }
    for (const auto& [name, value] : childVariables)
        out.push_back(name + '=' + value);
    return out;
}

// Moves a close-on-exec descriptor above the standard three, so the child's
// dup2() onto 0, 1 and 2 always gives it a fresh descriptor (a program started
// with a closed standard stream would otherwise get them back from open()).
int AboveStandard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

// Everything the child needs is prepared before fork(): after it only
// async-signal-safe calls are made.
pid_t PosixLauncher::Spawn(const QString& program, const QStringList& args, bool hidden, int* error)
{
    // The program lies in the program's folder; the run works in the work
    // folder, against which its arguments' work names resolve.
    const QString programDir = ProgramDir();
    const QString dir = WorkDir();
    const QString path =
        program.startsWith('/') || programDir.isEmpty() ? program : programDir + '/' + program;
    const QByteArray pathBytes = QFile::encodeName(path);
    const QByteArray dirBytes = QFile::encodeName(dir);

    std::vector<QByteArray> argBytes;
    argBytes.push_back(QFile::encodeName(program));
    for (const QString& arg : args) {
        if (!arg.isEmpty())
            argBytes.push_back(QFile::encodeName(arg));
    }
    std::vector<char*> argv;
    for (QByteArray& arg : argBytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes = ChildEnvironment();
    std::vector<char*> envp;
    for (QByteArray& entry : envBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char** const childEnv = envBytes.empty() ? environ : envp.data();

    const int devNull = AboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull < 0) {
        *error = errno;
        return -1;
    }
    // The child reports a failed exec through this pipe; a successful exec
    // closes it (CLOEXEC) and the parent reads end-of-file.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        close(devNull);
        return -1;
    }
    report[0] = AboveStandard(report[0]);
    report[1] = AboveStandard(report[1]);
    if (report[0] < 0 || report[1] < 0) {
        *error = errno;
        close(devNull);
        close(report[0]);
        close(report[1]);
        return -1;
    }

    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction deflt = {};
        deflt.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD})
            sigaction(sig, &deflt, nullptr);
        int failure = 0;
        if (dup2(devNull, STDIN_FILENO) < 0)
            failure = errno;
        if (!failure && hidden && (dup2(devNull, STDOUT_FILENO) < 0 || dup2(devNull, STDERR_FILENO) < 0))
            failure = errno;
            // Descriptors of ours (sockets, pipes) do not reach the program.
#ifdef SYS_close_range
        syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec);
#endif
        if (!failure && !dirBytes.isEmpty() && chdir(dirBytes.constData()) != 0)
            failure = errno;
        if (!failure) {
            execve(pathBytes.constData(), argv.data(), childEnv);
            failure = errno;
        }
        ssize_t ignored = write(report[1], &failure, sizeof failure);
        (void)ignored;
        _exit(127);
    }

    const int forkError = errno;
    close(devNull);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        *error = forkError;
        return -1;
    }
    // Both sides set the group, so it exists before anyone signals it.
    setpgid(pid, pid);
    {
        std::lock_guard<std::mutex> guard(lock_);
        children_[pid] = {++generation_, args};
        if (stopped_)
            kill(-pid, SIGKILL);
    }

    int childError = 0;
    ssize_t got;
    do {
        got = read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        *error = childError;
        return pid; // still to be reaped; the caller sees *error != 0
    }
    *error = 0;
    return pid;
}

int PosixLauncher::Run(const QString& program, const QStringList& args, bool hidden)
{
    const QString commandLine = CommandLineText(program, args);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopped_)
            throw LaunchStopped(commandLine);
    }

    int error = 0;
    const pid_t pid = Spawn(program, args, hidden, &error);
    if (pid < 0)
        throw LaunchError(commandLine, error);

    // Wait without reaping first: while the child is a zombie its number and
    // its process group cannot be reused, so StopCurrent() can signal safely.
    siginfo_t info;
    while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    bool wasStopped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        wasStopped = stopped_;
        if (wasStopped)
            kill(-pid, SIGKILL); // whatever the child left running in its group
        children_.erase(pid);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    if (error != 0)
        throw LaunchError(commandLine, error);
    if (wasStopped)
        throw LaunchStopped(commandLine);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}

void PosixLauncher::StopCurrent()
{
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    std::map<pid_t, quint64> stopping;
    for (const auto& [pid, child] : children_)
        stopping[pid] = child.generation;
    Stop(stopping);
}

void PosixLauncher::StopRun(const QStringList& args)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [pid, child] : children_)
        if (child.args == args) {
            Stop({{pid, child.generation}});
            return;
        }
}

void PosixLauncher::Stop(const std::map<pid_t, quint64>& stopping)
{
    for (const auto& [pid, generation] : stopping)
        kill(-pid, SIGTERM);
    if (stopping.empty())
        return;
    // The launcher lives for the whole program (never destroyed), so the
    // detached thread may always reach it.
    std::thread([this, stopping] {
        std::this_thread::sleep_for(kStopGrace);
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [pid, generation] : stopping) {
            const auto still = children_.find(pid);
            if (still != children_.end() && still->second.generation == generation)
                kill(-pid, SIGKILL);
        }
    }).detach();
}

void PosixLauncher::ClearStop()
{
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = false;
}

PosixLauncher& RealLauncher()
{
    static PosixLauncher* launcher = new PosixLauncher;
    return *launcher;
}

std::atomic<Launcher*> installed{nullptr};

} // namespace

QString CommandLineText(const QString& program, const QStringList& args)
{
    QString text = QuotedIfBlank(program);
    for (const QString& arg : args)
        text += ' ' + QuotedIfBlank(arg);
    return text;
}

Launcher& CurrentLauncher()
{
    Launcher* launcher = installed.load();
    return launcher ? *launcher : RealLauncher();
}

void SetLauncher(Launcher* launcher) { installed.store(launcher); }

void SetChildVariable(const QByteArray& name, const QString& value)
{
    std::lock_guard<std::mutex> guard(childVariablesLock);
    if (value.isEmpty())
        childVariables.erase(name);
    else
        childVariables[name] = QFile::encodeName(value);
}

std::vector<QByteArray> ChildEnvironmentEntries() { return ChildEnvironment(); }

} // namespace platform
