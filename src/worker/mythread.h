#pragma once
// The worker thread: one per "Start!", walks the queue once and ends.
#include <QThread>

class MyThread : public QThread {
public:
    explicit MyThread(QObject* parent = nullptr);

    // The whole run: every queue line, then the statistics files, the
    // captions and the "Done!" box. Nothing escapes it.
    void Execute();

    // From any thread (the window's close): the worker stops at its next run
    // or pause, and the running program is stopped now. The item in progress
    // places nothing and leaves its input as it was.
    static void RequestStop();
    // True from the start of Execute until it returns.
    static bool IsRunning();

protected:
    void run() override { Execute(); }
};
