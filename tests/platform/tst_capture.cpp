// Reading a short command's output, and stopping it from another thread.
#include "platform/capture.h"
#include "platform/launcher.h"

#include <QTest>
#include <QThread>

#include <thread>

class TestCapture : public QObject {
    Q_OBJECT

private slots:
    void readsOutputAndStatus_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("status");
        // clang-format off
        QTest::newRow("printf") << QStringList{"-c", "printf 'a b\\n'"} << QByteArray("a b\n") << 0;
        QTest::newRow("status") << QStringList{"-c", "exit 3"} << QByteArray() << 3;
        // Empty strings in the list are dropped before the command runs, so the shell still gets
        // -c followed by printf x as its script.
        QTest::newRow("empty args dropped") << QStringList{"", "-c", "", "printf x"} << QByteArray("x") << 0;
        // clang-format on
    }
    void readsOutputAndStatus()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, output);
        QFETCH(int, status);
        QByteArray got;
        // Run gives the command's exit status as its result and the captured standard output
        // through the third argument.
        QCOMPARE(platform::CurrentCapturer().Run("/bin/sh", args, &got), status);
        QCOMPARE(got, output);
    }

    void childVariablesReachTheCommand()
    {
        // The test of an item's archive reads the cache its packing runs
        // name by ARC_CACHE_DIR; taking the variable away restores the
        // inherited environment.
        QByteArray got;
        const QStringList echo{"-c", "printf '%s' \"${ARC_CACHE_DIR-unset}\""};
        platform::SetChildVariable("ARC_CACHE_DIR", "/tmp/item cache");
        QCOMPARE(platform::CurrentCapturer().Run("/bin/sh", echo, &got), 0);
        QCOMPARE(got, QByteArray("/tmp/item cache"));
        platform::SetChildVariable("ARC_CACHE_DIR", {});
        QCOMPARE(platform::CurrentCapturer().Run("/bin/sh", echo, &got), 0);
        // Once the variable is taken away the command sees whatever this test process inherited,
        // so the expected text is the test's own value, or "unset" when it has none.
        QCOMPARE(got, qEnvironmentVariable("ARC_CACHE_DIR", "unset").toUtf8());
    }

    void missingProgramGivesMinusOne()
    {
        QByteArray got;
        // A program that cannot be started gives -1, the same result a stopped command gives
        // below.
        QCOMPARE(platform::CurrentCapturer().Run("/nonexistent/program", {}, &got), -1);
    }

    void stopKillsTheRunningCommandAndRefusesNewOnes()
    {
        platform::Capturer& capturer = platform::CurrentCapturer();
        int status = 0;
        std::thread runner([&] {
            QByteArray out;
            status = capturer.Run("/bin/sleep", {"600"}, &out);
        });
        // The pause gives the runner thread time to start sleep before the stop; status is written
        // on that thread and read only after join.
        QThread::msleep(300);
        capturer.StopCurrent();
        runner.join(); // would hang for ten minutes without the stop
        QCOMPARE(status, -1);

        QByteArray out;
        // The stop outlasts the command it killed: each later Run gives -1 without running
        // anything until ClearStop.
        QCOMPARE(capturer.Run("/bin/sh", {"-c", "printf x"}, &out), -1);
        capturer.ClearStop();
        QCOMPARE(capturer.Run("/bin/sh", {"-c", "printf x"}, &out), 0);
        QCOMPARE(out, QByteArray("x"));
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
