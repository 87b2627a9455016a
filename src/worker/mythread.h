#pragma once
// The worker thread: one per "Start!", walks its items once and ends.
#include "shared/options.h"
#include "shared/progress.h"

#include <QStringList>
#include <QThread>

class MyThread : public QThread {
public:
    explicit MyThread(QObject* parent = nullptr);

    // What the run works on: the options it reads at each use, where it shows
    // its progress, and the queue's items. Both seams outlive the thread.
    void SetRoad(const shared::Options& options, shared::Progress& progress, const QStringList& items);

    // The whole run: every item, then the statistics files, the captions and
    // the "Done!" box. Nothing escapes it.
    void Execute();

    // From any thread (the window's close): the worker stops at its next run
    // or pause, and the running program is stopped now. The item in progress
    // places nothing and leaves its input as it was.
    static void RequestStop();
    // True from the start of Execute until it returns.
    static bool IsRunning();

protected:
    void run() override { Execute(); }

private:
    const shared::Options* options_ = nullptr;
    shared::Progress* progress_ = nullptr;
    QStringList items_;
};
