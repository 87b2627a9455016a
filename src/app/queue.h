#pragma once
// The main window's queue and its run: dropped items, "Clear list of files",
// "Start!" and the worker thread it starts; and how "Start!" makes its
// worker.
#include "app/windowseams.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class MyThread;
class QThread;
class TForm2;

namespace app {

// "Start!" creates its worker through this; tests put a recording one here.
using WorkerFactory = std::function<MyThread*()>;
void SetWorkerFactory(WorkerFactory factory); // empty restores MyThread

class Announcement;

class QueueRun {
public:
    // A drop shows the announcement.
    QueueRun(TForm2& form, Announcement& announcement);

    // Dropped paths go to the queue's end (none while a run is in progress).
    void Drop(const QStringList& paths);
    // "Clear list of files".
    void Clear();
    // "Start!": the setting words of the controls, then the worker on the
    // queue's lines.
    void Start();
    // A run started by "Start!" is in progress.
    bool InProgress() const;
    // The level list's item when the run in progress started.
    int PresetAtStart() const { return presetAtStart_; }
    // Asks the worker to stop and serves its calls on the window until it
    // has ended; nothing without a worker.
    void StopAndWait();

private:
    void StartWorker();

    TForm2& form_;
    Announcement& announcement_;
    QPointer<QThread> worker_;
    // What the worker reads from the controls and shows in them.
    WindowOptions options_;
    WindowProgress progress_;
    int presetAtStart_ = -1;
};

} // namespace app
