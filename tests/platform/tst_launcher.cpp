// The real launcher against real child processes.
#include "platform/launcher.h"
#include "platform/programdir.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using platform::CurrentLauncher;
using platform::LaunchError;
using platform::LaunchStopped;

namespace {

// Records written by the helper: working folder, standard input, arguments.
struct Dump {
    // Working folder of the child, taken from the first record.
    QString cwd;
    // Second record: the path the child found behind its standard input.
    QString stdinTarget;
    // Every record after the second, in order, one per argument the child received.
    QStringList args;
};

// Returns an empty Dump when the file cannot be opened, so the later comparisons fail instead of
// reading garbage. Example: "/w\0/dev/null\0a\0" splits into "/w", "/dev/null", "a" and "", the
// trailing empty record is dropped, and the result is cwd "/w", stdinTarget "/dev/null", args
// ["a"].
Dump ReadDump(const QString& path)
{
    QFile file(path);
    Dump dump;
    if (!file.open(QIODevice::ReadOnly))
        return dump;
    // Records are NUL-terminated, so each may hold blanks, tabs or quotes unchanged.
    QList<QByteArray> records = file.readAll().split('\0');
    // Only the empty piece after the final terminator is dropped; an empty record earlier in the
    // file is kept as an empty argument.
    if (!records.isEmpty() && records.last().isEmpty())
        records.removeLast();
    for (int i = 0; i < records.size(); ++i) {
        const QString text = QString::fromUtf8(records[i]);
        if (i == 0)
            dump.cwd = text;
        else if (i == 1)
            dump.stdinTarget = text;
        else
            dump.args << text;
    }
    return dump;
}

// True when the process is gone or only a zombie.
bool ProcessGone(qint64 pid)
{
    // The /proc entry disappears once the process has been reaped, so a failed open counts as
    // gone.
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may itself contain ')' or blanks, so the last ')' marks the
    // end of it; the state letter follows one blank after it.
    const qsizetype close = text.lastIndexOf(')');
    // Text with no ')' at all is also treated as gone.
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// Runs a shell line through the launcher on another thread; the line writes
// the pid of a background child into pidFile.
struct BackgroundRun {
    // Must be joined before the BackgroundRun is destroyed, since a joinable std::thread
    // terminates the program in its destructor.
    std::thread thread;
    // Set on the worker thread and read by the test only after join, which orders the write before
    // the read.
    bool stopped = false;
    bool otherError = false;

    // The third argument is true, the hidden mode checked by hiddenChildOutputGoesNowhere, so the
    // shell's output does not reach the test log.
    void Start(const QString& line)
    {
        // Captures this, so the object must stay in place until the thread has been joined.
        thread = std::thread([this, line] {
            try {
                CurrentLauncher().Run("/bin/sh", {"-c", line}, true);
            } catch (const LaunchStopped&) {
                stopped = true;
            } catch (...) {
                otherError = true;
            }
        });
    }
};

// Polls every 10 ms until the file holds a positive number or LongWaitMs runs out, and returns 0
// on timeout. The file can exist while still empty, because the shell creates it before echo
// writes; toLongLong then gives 0 and the loop tries again.
qint64 WaitForPid(const QString& pidFile)
{
    qint64 pid = 0;
    QDeadlineTimer deadline(testsupport::LongWaitMs);
    while (pid <= 0 && !deadline.hasExpired()) {
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly))
            pid = file.readAll().trimmed().toLongLong();
        if (pid <= 0)
            QThread::msleep(10);
    }
    return pid;
}

} // namespace

class LauncherTest : public QObject {
    Q_OBJECT

private slots:
    void argumentVectorAndCommandLine_data();
    void argumentVectorAndCommandLine();
    void unstartableProgramRaisesError_data();
    void unstartableProgramRaisesError();
    void hiddenChildOutputGoesNowhere();
    void exitStatusIsReturned();
    void openDescriptorsDoNotReachChild();
    void childVariablesReachChild_data();
    void childVariablesReachChild();
    void stopKillsChildAndGrandchild();
    void stopEscalatesWhenTermIsIgnored();
    void runsSideBySide();
    void stopRunEndsThatRunOnly();
};

// Each row gives the program as the test names it, the arguments passed, what the child must
// receive, and the text CommandLineText must produce.
void LauncherTest::argumentVectorAndCommandLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("received");
    QTest::addColumn<QString>("commandLine");

    // Holds its own double quotes around a blank; the expected text shows that such an argument is
    // not wrapped in further quotes.
    const QString quoted = R"(-m=rep:512mb+zpaq:"m3 -t4")";
    // clang-format off
    QTest::newRow("blank in a folder name")
        << "res/argvdump" << QStringList{"a", "/tmp/my folder/x.arc"}
        << QStringList{"a", "/tmp/my folder/x.arc"} << R"(res/argvdump a "/tmp/my folder/x.arc")";
    // Arguments without blanks appear in the text unquoted.
    QTest::newRow("bare switch")
        << "res/argvdump" << QStringList{"a", "-mx", "-r"} << QStringList{"a", "-mx", "-r"}
        << "res/argvdump a -mx -r";
    QTest::newRow("quotes and blanks go as written")
        << "res/argvdump" << QStringList{"a", quoted, "out.arc"} << QStringList{"a", quoted, "out.arc"}
        << "res/argvdump a " + quoted + " out.arc";
    // The empty argument never reaches the child, but the text keeps its slot, giving two blanks
    // in a row.
    QTest::newRow("empty argument adds only a blank")
        << "res/argvdump" << QStringList{"a", "", "-mt2"} << QStringList{"a", "-mt2"}
        << "res/argvdump a  -mt2";
    // Empty first and last arguments give a leading blank and a trailing blank around "x".
    QTest::newRow("empty first and last")
        << "res/argvdump" << QStringList{"", "x", ""} << QStringList{"x"} << "res/argvdump  x ";
    // Shell syntax arrives literally; the "gotcha" file checked at the end would exist only if a
    // shell had run the command substitution. The tab in "a\tb" does not cause quoting; only the
    // blanks in the first two arguments do.
    QTest::newRow("no shell reads the text")
        << "res/argvdump" << QStringList{"@res/list *.txt", "$(touch gotcha);`id`", "a\tb"}
        << QStringList{"@res/list *.txt", "$(touch gotcha);`id`", "a\tb"}
        << "res/argvdump \"@res/list *.txt\" \"$(touch gotcha);`id`\" a\tb";
    // A blank in the program path quotes the program part of the text as well.
    QTest::newRow("blank in the program's folder")
        << "my tools/argvdump" << QStringList{"x"} << QStringList{"x"} << R"("my tools/argvdump" x)";
    // clang-format on
}

void LauncherTest::argumentVectorAndCommandLine()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QStringList, received);
    QFETCH(QString, commandLine);

    testsupport::ProgramFolder folder;
    // ARGVDUMP_PATH is the helper that writes the Dump records; linking it into res lets rows name
    // it as "res/argvdump".
    QVERIFY(QFile::link(ARGVDUMP_PATH, folder.res("argvdump")));
    QVERIFY(QDir(folder.path()).mkdir("my tools"));
    // Needed by the "blank in the program's folder" row; the other rows simply leave the extra
    // folder unused.
    QVERIFY(QFile::link(ARGVDUMP_PATH, folder.path() + "/my tools/argvdump"));
    const QString out = folder.path() + "/dump.bin";
    // Set in the test's own environment, so the child inherits it and knows where to write its
    // records.
    qputenv("ZEM_HELPER_OUT", QFile::encodeName(out));

    // The text is checked before the run so a row reports a wrong command line even if the run
    // fails.
    QCOMPARE(platform::CommandLineText(program, args), commandLine);
    QCOMPARE(CurrentLauncher().Run(program, args, true), 0);
    // Removed at once so later tests that start the helper do not overwrite this dump.
    qunsetenv("ZEM_HELPER_OUT");

    const Dump dump = ReadDump(out);
    QCOMPARE(dump.args, received);
    // Both sides are made canonical so a symbolic link in the temporary path does not cause a
    // spurious mismatch.
    QCOMPARE(QDir(dump.cwd).canonicalPath(), QDir(folder.path()).canonicalPath());
    // The launcher gives the child /dev/null as standard input.
    QCOMPARE(dump.stdinTarget, QString("/dev/null"));
    QVERIFY(!QFile::exists(folder.path() + "/gotcha"));
}

// Each row names a program that cannot start and the errno the LaunchError must carry.
void LauncherTest::unstartableProgramRaisesError_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("makeFile");
    QTest::addColumn<int>("error");

    // clang-format off
    QTest::newRow("missing") << "res/missing arc" << false << ENOENT;
    // The file is created by the test without the execute bit, so the exec fails with EACCES.
    QTest::newRow("not executable") << "res/plain" << true << EACCES;
    // clang-format on
}

void LauncherTest::unstartableProgramRaisesError()
{
    QFETCH(QString, program);
    QFETCH(bool, makeFile);
    QFETCH(int, error);

    testsupport::ProgramFolder folder;
    // A real shebang line ensures that only the missing permission keeps the file from running.
    if (makeFile) {
        QFile plain(folder.path() + "/" + program);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\n");
    }
    const QStringList args{"a", "-mx", "my file.arc"};
    try {
        CurrentLauncher().Run(program, args, true);
        // Reached only if Run returned normally instead of throwing.
        QFAIL("no error raised");
    } catch (const LaunchError& e) {
        QCOMPARE(e.error(), error);
        // The message holds the quoted command line, as CommandLineText builds it, and the errno
        // as a number, e.g. "Failed to execute res/plain a -mx "my file.arc" : 13" for the second
        // row on Linux.
        const QString expected =
            QString("Failed to execute %1 : %2").arg(platform::CommandLineText(program, args)).arg(error);
        QCOMPARE(QString::fromStdString(e.what()), expected);
    }
}

void LauncherTest::hiddenChildOutputGoesNowhere()
{
    testsupport::ProgramFolder folder;
    QVERIFY(QFile::link(ARGVDUMP_PATH, folder.res("argvdump")));
    const QString capture = folder.path() + "/our-output.txt";

    // Our own standard output and error go to a file while the children run.
    fflush(stdout);
    fflush(stderr);
    // Copies of the real descriptors, restored once both runs are over.
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    const int fd = open(QFile::encodeName(capture).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    // Both standard streams now point at the capture file, and any child that inherits them writes
    // there too.
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // The file stays open through descriptors 1 and 2; this extra descriptor is no longer needed.
    close(fd);
    // The helper prints this text on both streams, tagged "(stdout)" and "(stderr)", as the checks
    // below expect.
    qputenv("ZEM_HELPER_SAY", "hidden child");
    // Hidden run: its output must not appear in the capture file.
    const int hiddenStatus = CurrentLauncher().Run("res/argvdump", {}, true);
    qputenv("ZEM_HELPER_SAY", "visible child");
    // Visible run (false): the child keeps the test's streams, so both tagged lines land in the
    // file.
    const int visibleStatus = CurrentLauncher().Run("res/argvdump", {}, false);
    qunsetenv("ZEM_HELPER_SAY");
    // Restored before any QCOMPARE, so failure messages go to the real terminal and not the
    // capture file.
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);

    QCOMPARE(hiddenStatus, 0);
    QCOMPARE(visibleStatus, 0);
    QFile file(capture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray seen = file.readAll();
    QVERIFY(!seen.contains("hidden child"));
    QVERIFY(seen.contains("visible child (stdout)"));
    QVERIFY(seen.contains("visible child (stderr)"));
}

void LauncherTest::exitStatusIsReturned()
{
    testsupport::ProgramFolder folder;
    // Qt's own process class, used elsewhere in the program, reaps only its
    // own children: the launcher still gets the status of its child.
    QProcess other;
    // A QProcess child runs during the launcher's runs; its result is checked afterwards.
    other.start("/bin/sh", {"-c", "sleep 0.2"});
    QVERIFY(other.waitForStarted(testsupport::LongWaitMs));
    // A plain exit code passes through unchanged.
    QCOMPARE(CurrentLauncher().Run("/bin/sh", {"-c", "exit 7"}, true), 7);
    // Death by a signal maps to 128 plus the signal number: 128 + 9 gives 137 for SIGKILL.
    QCOMPARE(CurrentLauncher().Run("/bin/sh", {"-c", "kill -9 $$"}, true), 128 + SIGKILL);
    QVERIFY(other.waitForFinished(testsupport::LongWaitMs));
    // The QProcess still receives its own exit status, so the launcher's wait did not take it.
    QCOMPARE(other.exitCode(), 0);
    // A run after the QProcess has finished still returns the right status.
    QCOMPARE(CurrentLauncher().Run("/bin/sh", {"-c", "exit 3"}, true), 3);
}

void LauncherTest::openDescriptorsDoNotReachChild()
{
    testsupport::ProgramFolder folder;
    const QString probe = folder.path() + "/probe";
    // Opened without O_CLOEXEC, so exec alone would pass it to the child; only the launcher can
    // close it.
    const int fd = open(QFile::encodeName(probe).constData(), O_WRONLY | O_CREAT, 0600); // no CLOEXEC
    // Three or more rules out the standard streams, which the child always has.
    QVERIFY(fd >= 3);
    const QString result = folder.path() + "/result";
    // $$ is the shell's own pid, so the test looks for the descriptor number in the child's table.
    const QString line = QString("if [ -e /proc/$$/fd/%1 ]; then echo leaked; else echo closed; fi > '%2'")
                             .arg(fd)
                             .arg(result);
    QCOMPARE(CurrentLauncher().Run("/bin/sh", {"-c", line}, true), 0);
    // Kept open until after the run, or there would be nothing to leak.
    close(fd);
    QFile file(result);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed(), QByteArray("closed"));
}

void LauncherTest::childVariablesReachChild_data()
{
    QTest::addColumn<QByteArray>("inherited"); // "" = not in the test's own environment
    QTest::addColumn<QString>("set");          // "" = never set
    QTest::addColumn<bool>("clearAfter");      // taken away again before the run
    QTest::addColumn<QByteArray>("seen");
    QTest::newRow("new") << QByteArray() << "/tmp/a b/c" << false << QByteArray("/tmp/a b/c");
    QTest::newRow("replaces the inherited") << QByteArray("old") << "new" << false << QByteArray("new");
    QTest::newRow("cleared: inherited again") << QByteArray("old") << "new" << true << QByteArray("old");
    QTest::newRow("cleared: absent again") << QByteArray() << "new" << true << QByteArray("unset");
    QTest::newRow("never set") << QByteArray("old") << "" << false << QByteArray("old");
}

void LauncherTest::childVariablesReachChild()
{
    QFETCH(QByteArray, inherited);
    QFETCH(QString, set);
    QFETCH(bool, clearAfter);
    QFETCH(QByteArray, seen);
    testsupport::ProgramFolder folder;
    // The test's own environment is arranged first, as the row says the child would inherit it.
    if (inherited.isEmpty())
        qunsetenv("ZEM_CHILD_VAR");
    else
        qputenv("ZEM_CHILD_VAR", inherited);
    // SetChildVariable sets a value for children; the "replaces the inherited" row shows that it
    // wins over the inherited one.
    if (!set.isEmpty())
        platform::SetChildVariable("ZEM_CHILD_VAR", set);
    // An empty value clears the setting, so the child sees the inherited state again, whether that
    // is a value or absence.
    if (clearAfter)
        platform::SetChildVariable("ZEM_CHILD_VAR", {});
    const QString result = folder.path() + "/result";
    // The rest of the environment is passed on too (PATH finds printf's
    // neighbours), and the variable appears once.
    const QString line = QString("printf '%s|%s|%s' \"${ZEM_CHILD_VAR-unset}\" \"${PATH:+path}\" "
                                 "\"$(env | grep -c '^ZEM_CHILD_VAR=')\" > '%1'")
                             .arg(result);
    const int status = CurrentLauncher().Run("/bin/sh", {"-c", line}, true);
    // Both settings are reset before any check, so a failing row does not leave the variable set
    // for the next one.
    platform::SetChildVariable("ZEM_CHILD_VAR", {});
    qunsetenv("ZEM_CHILD_VAR");
    QCOMPARE(status, 0);
    QFile file(result);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const bool present = seen != "unset";
    QCOMPARE(file.readAll(), seen + "|path|" + (present ? "1" : "0"));
}

void LauncherTest::stopKillsChildAndGrandchild()
{
    testsupport::ProgramFolder folder;
    const QString pidFile = folder.path() + "/grandchild.pid";
    BackgroundRun run;
    // The shell starts sleep in the background, writes its pid, and waits, so Run blocks until it
    // is stopped.
    run.Start(QString("sleep 60 & echo $! > '%1'; wait").arg(pidFile));
    // Waiting for the pid ensures the run has started before StopCurrent is called.
    const qint64 grandchild = WaitForPid(pidFile);
    QVERIFY(grandchild > 0);

    // Called from the main thread while Run is still blocked on the other one.
    CurrentLauncher().StopCurrent();
    // Joined before the flags are read, so their values come from the finished thread.
    run.thread.join();
    QVERIFY(run.stopped);
    QVERIFY(!run.otherError);
    // The background sleep, not just the shell, must end.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(grandchild), testsupport::LongWaitMs);

    // Stopped: the next run does not start at all, until the stop is cleared.
    const QString marker = folder.path() + "/started";
    // The stop persists after the stopped run: the next Run throws LaunchStopped, and the missing
    // marker shows it never started a child.
    QVERIFY_THROWS_EXCEPTION(LaunchStopped,
                             CurrentLauncher().Run("/bin/sh", {"-c", "touch '" + marker + "'"}, true));
    QVERIFY(!QFile::exists(marker));
    // ClearStop ends that state; the same command then runs normally.
    CurrentLauncher().ClearStop();
    QCOMPARE(CurrentLauncher().Run("/bin/sh", {"-c", "touch '" + marker + "'"}, true), 0);
    QVERIFY(QFile::exists(marker));
}

void LauncherTest::stopEscalatesWhenTermIsIgnored()
{
    testsupport::ProgramFolder folder;
    const QString pidFile = folder.path() + "/grandchild.pid";
    BackgroundRun run;
    // The shell ignores SIGTERM, and the sleep it starts inherits the ignored disposition across
    // exec, so only a stronger signal ends either.
    run.Start(QString("trap '' TERM; sleep 60 & echo $! > '%1'; wait").arg(pidFile));
    const qint64 grandchild = WaitForPid(pidFile);
    QVERIFY(grandchild > 0);

    CurrentLauncher().StopCurrent();
    run.thread.join();
    QVERIFY(run.stopped);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(grandchild), testsupport::LongWaitMs);
    // Cleared so the following tests are not refused.
    CurrentLauncher().ClearStop();
}

// Trials run side by side call Run from several threads at once: each gets
// its own child's status, and one stop ends every child and what it started.
void LauncherTest::runsSideBySide()
{
    testsupport::ProgramFolder folder;
    const QString go = folder.path() + "/go";
    constexpr int count = 3;
    std::thread threads[count];
    // -1 means the thread never wrote its slot; -2 means Run threw.
    int status[count] = {-1, -1, -1};
    for (int k = 0; k < count; ++k) {
        // Each shell writes its own pid, waits until the go file exists, and exits with 10 + k, so
        // each thread's status identifies whose child it waited for.
        const QString line =
            QString("echo $$ > '%1/child%2.pid'; while [ ! -e '%3' ]; do sleep 0.05; done; exit %4")
                .arg(folder.path())
                .arg(k)
                .arg(go)
                .arg(10 + k);
        // Each thread writes only its own slot of status, which the main thread reads after join.
        threads[k] = std::thread([&status, k, line] {
            try {
                status[k] = CurrentLauncher().Run("/bin/sh", {"-c", line}, true);
            } catch (...) {
                status[k] = -2;
            }
        });
    }
    // All three run at once before any may end.
    for (int k = 0; k < count; ++k)
        QVERIFY(WaitForPid(QString("%1/child%2.pid").arg(folder.path()).arg(k)) > 0);
    // Creating the empty go file releases all three shells at once.
    QFile flag(go);
    QVERIFY(flag.open(QIODevice::WriteOnly));
    flag.close();
    for (int k = 0; k < count; ++k) {
        threads[k].join();
        // Statuses 10, 11 and 12 must each come back to the thread that started that child.
        QCOMPARE(status[k], 10 + k);
    }

    // Second part: three blocked runs ended by a single StopCurrent.
    BackgroundRun runs[count];
    qint64 grandchildren[count];
    for (int k = 0; k < count; ++k) {
        const QString pidFile = QString("%1/grandchild%2.pid").arg(folder.path()).arg(k);
        // Longer than the wait below, so a child left running fails the test.
        runs[k].Start(QString("sleep 3600 & echo $! > '%1'; wait").arg(pidFile));
        // Each run is confirmed started before the next one, so all three are running when the
        // stop comes.
        grandchildren[k] = WaitForPid(pidFile);
        QVERIFY(grandchildren[k] > 0);
    }
    // One call must end all three runs and their background sleeps.
    CurrentLauncher().StopCurrent();
    for (int k = 0; k < count; ++k)
        QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(grandchildren[k]), testsupport::LongWaitMs);
    for (int k = 0; k < count; ++k) {
        runs[k].thread.join();
        QVERIFY(runs[k].stopped);
        QVERIFY(!runs[k].otherError);
    }
    // Cleared so runs in later tests are not refused.
    CurrentLauncher().ClearStop();
}

void LauncherTest::stopRunEndsThatRunOnly()
{
    // Two runs side by side, each with a grandchild; stopping one by its
    // arguments ends it and its group, the other goes on, and later runs
    // start as usual.
    testsupport::ProgramFolder folder;
    const int count = 2;
    std::thread threads[count];
    int status[count] = {-1, -1};
    QStringList args[count];
    qint64 grandchildren[count];
    for (int k = 0; k < count; ++k) {
        const QString pidFile = QString("%1/grandchild%2.pid").arg(folder.path()).arg(k);
        // The argument lists differ only in the pid file path; StopRun uses the arguments to pick
        // the run.
        args[k] = QStringList{"-c", QString("sleep 3600 & echo $! > '%1'; wait").arg(pidFile)};
        // args is captured by reference; the array outlives the threads because both are joined
        // below.
        threads[k] = std::thread([&status, &args, k] {
            try {
                status[k] = CurrentLauncher().Run("/bin/sh", args[k], true);
            } catch (...) {
                status[k] = -2;
            }
        });
        // Waiting inside the loop ensures run 0 is running before run 1 starts.
        grandchildren[k] = WaitForPid(pidFile);
        QVERIFY(grandchildren[k] > 0);
    }
    // A run stopped this way does not throw LaunchStopped; Run returns the terminated status, 128
    // + 15 = 143.
    CurrentLauncher().StopRun(args[0]);
    threads[0].join();
    QCOMPARE(status[0], 128 + SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(grandchildren[0]), testsupport::LongWaitMs);
    // The other run and its background sleep keep running.
    QVERIFY(!ProcessGone(grandchildren[1]));
    // Arguments that match no run have no effect.
    CurrentLauncher().StopRun({"-c", "not running"}); // none: nothing happens
    QVERIFY(!ProcessGone(grandchildren[1]));
    // StopRun leaves no lasting stop, unlike StopCurrent, so a new run starts and returns its own
    // status.
    QCOMPARE(CurrentLauncher().Run("/bin/sh", {"-c", "exit 3"}, true), 3);
    CurrentLauncher().StopRun(args[1]);
    threads[1].join();
    QCOMPARE(status[1], 128 + SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(grandchildren[1]), testsupport::LongWaitMs);
}

// Runs the slots without creating a GUI application.
QTEST_GUILESS_MAIN(LauncherTest)
#include "tst_launcher.moc"
