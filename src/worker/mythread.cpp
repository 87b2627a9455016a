/*
 * Runs one queue on a Qt thread. SetRoad keeps pointers to the options and progress plus a copy of
 * the items, and run() calls Execute. Execute clears the launcher's and capturer's stop state,
 * calls worker::RunQueue and swallows whatever it throws. A file-wide atomic flag, shared by every
 * instance, backs IsRunning.
 */
#include "worker/mythread.h"

#include "platform/capture.h"
#include "platform/launcher.h"
#include "shared/state.h"
#include "worker/road.h"

#include <atomic>

namespace {
std::atomic<bool> running{false};
}

MyThread::MyThread(QObject* parent) : QThread(parent)
{
    // 4u << 20 is a 4 MiB stack for the run.
    setStackSize(4u << 20);
    shared::Session().stopRequested = false;
}

void MyThread::SetRoad(const shared::Options& options, shared::Progress& progress, const QStringList& items)
{
    options_ = &options;
    progress_ = &progress;
    items_ = items;
}

void MyThread::Execute()
{
    running = true;
    platform::CurrentLauncher().ClearStop();
    platform::CurrentCapturer().ClearStop();
    try {
        if (options_ && progress_)
            worker::RunQueue(*options_, *progress_, items_);
    } catch (...) {
        // An error that escapes the road ends the run without a message;
        // the window keeps its last texts.
    }
    running = false;
}

void MyThread::RequestStop()
{
    shared::Session().stopRequested = true;
    platform::CurrentLauncher().StopCurrent();
    platform::CurrentCapturer().StopCurrent();
}

bool MyThread::IsRunning() { return running; }
