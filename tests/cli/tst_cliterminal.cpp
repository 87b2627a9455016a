// The real zembrick-cli on a terminal (a pseudo-terminal made by the test)
// and through a pipe, with a stand-in archiver that logs its runs: the live
// line shows the run in progress, its count and the time, and moves while one
// long run goes; the log names only steps in which a run starts.
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A program folder of its own: the command, the stand-in as res/arc, res/7z.
class CliFolder {
public:
    CliFolder()
    {
        QDir().mkpath(dir_.path() + "/res");
        QFile::copy(QStringLiteral(FAKEARC_PATH), dir_.path() + "/res/arc");
        QFile::link(QFileInfo(testsupport::BuiltProgramDir() + "/res/7z").canonicalFilePath(),
                    dir_.path() + "/res/7z");
        QFile::copy(QStringLiteral(CLI_PATH), program());
    }
    QString program() const { return dir_.path() + "/zembrick-cli"; }
    QString runLog() const { return dir_.path() + "/runs.log"; }
    // The runs the stand-in saw, one line each.
    QStringList Runs() const
    {
        QFile f(runLog());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir_;
};

// A folder item of a few texts.
QString MakeFolderItem(const QString& parent)
{
    const QString item = parent + "/texts";
    QDir().mkpath(item);
    for (int i = 0; i < 3; ++i) {
        QFile file(item + QStringLiteral("/part%1.txt").arg(i));
        if (file.open(QIODevice::WriteOnly))
            for (int line = 0; line < 2000; ++line)
                file.write(QByteArray("line ") + QByteArray::number(line % 37 + i) +
                           " of a text that repeats\n");
    }
    return item;
}

// The command as a child on a pseudo-terminal of 200 columns: standard
// output on it, and standard error too unless it goes to a pipe.
class TerminalChild {
public:
    TerminalChild(const QString& program, const QStringList& args, const QStringList& env, bool errToPipe)
    {
        // Everything the child needs is made before the fork.
        std::vector<QByteArray> argBytes{program.toLocal8Bit()};
        for (const QString& a : args)
            argBytes.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& a : argBytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<QByteArray> envBytes;
        for (const QString& e : env)
            envBytes.push_back(e.toLocal8Bit());
        std::vector<char*> envp;
        for (QByteArray& e : envBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int errPipe[2] = {-1, -1};
        if (errToPipe && ::pipe2(errPipe, O_CLOEXEC) != 0)
            return;
        struct winsize size = {};
        size.ws_col = 200;
        size.ws_row = 40;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (errToPipe)
                ::dup2(errPipe[1], STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (errToPipe) {
            ::close(errPipe[1]);
            err_ = errPipe[0];
            ::fcntl(err_, F_SETFL, O_NONBLOCK);
        }
    }
    ~TerminalChild()
    {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
        if (err_ >= 0)
            ::close(err_);
    }
    bool Started() const { return pid_ > 0 && master_ >= 0; }

    // Reads what the terminal shows until done() holds or the long wait ends;
    // true when it held.
    bool ReadUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(testsupport::LongWaitMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            if (!ReadSome(200) && status_ >= 0)
                return done();
        }
        return true;
    }
    // Waits for the child's end and reads what is left; its exit status, or -1.
    int Wait()
    {
        QDeadlineTimer deadline(testsupport::LongWaitMs);
        while (status_ < 0 && !deadline.hasExpired())
            ReadSome(200);
        while (ReadSome(0)) {
        }
        return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }

    QByteArray screen; // everything written to the terminal
    QByteArray err;    // standard error, when it goes to a pipe

private:
    // One wait of up to ms for output; false when nothing more can come.
    bool ReadSome(int ms)
    {
        if (status_ < 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int n = ::poll(fds, err_ >= 0 ? 2 : 1, ms);
        bool more = false;
        char buffer[4096];
        for (int i = 0; i < 2 && n > 0; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? screen : err).append(buffer, got);
                more = true;
            }
        }
        return more || (n == 0 && status_ < 0);
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int err_ = -1;
    int status_ = -1;
};

// The live lines drawn so far: each is written after a return and a clear to
// the end of the line.
QStringList LiveLines(const QByteArray& screen)
{
    QStringList lines;
    const QList<QByteArray> pieces = screen.split('\r');
    for (const QByteArray& piece : pieces)
        if (piece.startsWith("\x1b[K") && piece.size() > 3)
            lines << QString::fromUtf8(piece.mid(3)).trimmed();
    return lines;
}

QStringList ChildEnvironment(const CliFolder& folder, const QStringList& extra)
{
    QStringList env = QProcessEnvironment::systemEnvironment().toStringList();
    env << "ZEM_FAKEARC_LOG=" + folder.runLog();
    return env + extra;
}

} // namespace

class CliTerminalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QFile::exists(QStringLiteral(CLI_PATH))); }

    void liveLine_data()
    {
        QTest::addColumn<bool>("errToPipe");
        QTest::newRow("standard error on the terminal") << false;
        QTest::newRow("standard output only on it") << true;
    }

    // While one archiver run goes on and on, the live line names the item,
    // its step, the run's caption, the runs done (none yet) and the time,
    // and is drawn again as the time moves. Ctrl-C then stops the run; the
    // item's outcome stays on the terminal.
    void liveLine()
    {
        QFETCH(bool, errToPipe);
        CliFolder folder;
        QTemporaryDir items;
        const QString item = MakeFolderItem(items.path());
        TerminalChild child(folder.program(), {item}, ChildEnvironment(folder, {"ZEM_FAKEARC_ENDLESS=1"}),
                            errToPipe);
        QVERIFY(child.Started());
        const QRegularExpression live(QStringLiteral("^\\[1/1\\] texts  (\\S.*\\S)  trial (\\S.*\\S)  "
                                                     "0 runs done  (\\d+:\\d\\d)$"));
        // Two live lines of the one run that differ in their time.
        QStringList times;
        QString caption;
        const bool moved = child.ReadUntil([&] {
            times.clear();
            for (const QString& line : LiveLines(child.screen)) {
                const QRegularExpressionMatch m = live.match(line);
                if (!m.hasMatch())
                    continue;
                caption = m.captured(1) + " / " + m.captured(2);
                if (!times.contains(m.captured(3)))
                    times << m.captured(3);
            }
            return times.size() >= 2;
        });
        QVERIFY2(moved, child.screen.constData());
        QCOMPARE(folder.Runs().size(), 1);
        QVERIFY2(caption.startsWith("Test - 1 / "), qPrintable(caption));
        // No line ends while an item runs: the live line is drawn in place.
        QVERIFY2(!child.screen.contains('\n'), child.screen.constData());

        child.Signal(SIGINT);
        QCOMPARE(child.Wait(), 128 + SIGINT);
        QVERIFY2(child.screen.contains("[1/1] texts: stopped, left as it was"), child.screen.constData());
        if (errToPipe) {
            // The log goes on as without a terminal.
            QVERIFY2(child.err.startsWith("[1/1] " + item.toUtf8() + "\n"), child.err.constData());
            QVERIFY2(child.err.contains("[1/1] texts: Test - 1 / "), child.err.constData());
            QVERIFY(!child.err.contains('\r'));
        }
    }

    // Through a pipe, the log has a line for a step only when a run starts
    // in it: never more step lines than runs, whatever rows the road passes
    // with their gates shut. The real archiver does the runs.
    void logNamesStepsWithRuns()
    {
        CliFolder folder;
        QTemporaryDir items;
        const QString item = MakeFolderItem(items.path());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEM_FAKEARC_LOG", folder.runLog());
        env.insert("ZEM_FAKEARC_REAL",
                   QFileInfo(testsupport::BuiltProgramDir() + "/res/arc").canonicalFilePath());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QDir::tempPath());
        p.start(folder.program(), {item});
        QVERIFY(p.waitForFinished(testsupport::LongWaitMs));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(p.exitCode() == 0, err.constData());
        QVERIFY(!err.contains('\r'));
        const QRegularExpression stepLine(QStringLiteral("^\\[1/1\\] texts: (.*) \\(\\d+:\\d\\d\\)$"));
        QStringList steps;
        for (const QByteArray& line : err.split('\n'))
            if (const QRegularExpressionMatch m = stepLine.match(QString::fromUtf8(line)); m.hasMatch())
                steps << m.captured(1);
        const QStringList runs = folder.Runs();
        QVERIFY(!runs.isEmpty());
        QVERIFY2(!steps.filter(QRegularExpression("^Test - 1 / ")).isEmpty(), err.constData());
        QVERIFY2(steps.size() <= runs.size(), qPrintable(QStringLiteral("%1 step lines, %2 runs:\n%3")
                                                             .arg(steps.size())
                                                             .arg(runs.size())
                                                             .arg(QString::fromUtf8(err))));
        QVERIFY2(QFileInfo::exists(items.path() + "/texts_optimized.arc"), err.constData());
    }
};

QTEST_GUILESS_MAIN(CliTerminalTest)
#include "tst_cliterminal.moc"
