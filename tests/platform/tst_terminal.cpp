// The stop signals reach the event loop as calls, never inside the handler,
// and once given back the default action returns.
#include "platform/terminal.h"

#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class TerminalTest : public QObject {
    Q_OBJECT

private slots:
    void signalsBecomeCalls_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }

    void signalsBecomeCalls()
    {
        QFETCH(int, signal);
        QList<int> seen;
        QObject context;
        platform::WatchStopSignals(&context, [&](int s) { seen << s; });
        ::raise(signal);
        // The process lives on; the call comes from the event loop.
        QCOMPARE(seen, QList<int>{});
        QTRY_COMPARE_WITH_TIMEOUT(seen, QList<int>{signal}, 5 * 60 * 1000);
        // Two signals before the loop runs are two calls.
        ::raise(signal);
        ::raise(signal);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 5 * 60 * 1000);
        platform::WatchStopSignals(&context, nullptr);
    }

    // Without a handler the signal ends the process again (tried in a child).
    void defaultActionRestored()
    {
        QObject context;
        platform::WatchStopSignals(&context, [](int) {});
        platform::WatchStopSignals(&context, nullptr);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::raise(SIGTERM);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGTERM);
    }
};

QTEST_GUILESS_MAIN(TerminalTest)
#include "tst_terminal.moc"
