#pragma once
// How "Start!" makes its worker.
#include <QString>

#include <functional>

class MyThread;

namespace app {

// "Start!" creates its worker through this; tests put a recording one here.
using WorkerFactory = std::function<MyThread*()>;
void SetWorkerFactory(WorkerFactory factory); // empty restores MyThread

} // namespace app
