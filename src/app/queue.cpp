// The queue, "Clear list of files" and "Start!".
#include "app/queue.h"

#include "app/appstate.h"
#include "app/form2.h"
#include "app/texts.h"
#include "app/update.h"
#include "platform/desktop.h"
#include "shared/clocktext.h"
#include "shared/start.h"
#include "shared/state.h"
#include "worker/mythread.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

namespace app {
namespace {

// This process-wide factory is empty until SetWorkerFactory fills it; while it is empty,
// StartWorker falls back to a plain MyThread.
WorkerFactory& Factory()
{
    static WorkerFactory factory;
    return factory;
}

} // namespace

// Moving an empty function in restores the default worker.
void SetWorkerFactory(WorkerFactory factory) { Factory() = std::move(factory); }

QueueRun::QueueRun(TForm2& form, Announcement& announcement) : form_(form), announcement_(announcement) {}

// New paths are written from row queueCount onward, reusing rows that Clear left blank before
// appending. For example, with queueCount 2 and five rows, dropping three paths rewrites rows 2 to
// 4 and adds no rows.
void QueueRun::Drop(const QStringList& paths)
{
    // The worker owns the queue while it runs.
    if (InProgress())
        return;
    auto* list = form_.Control<QListWidget>("ListBox1");
    for (int i = 0; i < paths.size(); ++i) {
        const int line = State().queueCount + i;
        if (QListWidgetItem* item = list->item(line))
            item->setText(paths[i]);
        else
            list->addItem(paths[i]);
    }
    State().queueCount += int(paths.size());
    form_.SetControlText("Label18", QString::number(State().queueCount));
    // The announcement is shown on every drop, even one with no paths.
    announcement_.Show();
}

// Rows are blanked rather than removed, so the list keeps its length; only queueCount marks which
// rows belong to the queue.
void QueueRun::Clear()
{
    if (InProgress())
        return;
    auto* list = form_.Control<QListWidget>("ListBox1");
    for (int line = 0; line < State().queueCount; ++line) {
        if (QListWidgetItem* item = list->item(line))
            item->setText(QString());
    }
    State().queueCount = 0;
    form_.SetControlText("Label18", QStringLiteral("0"));
    form_.SetControlText("Label16", State().readyText);
}

void QueueRun::Start()
{
    // One run at a time; the setting words belong to the running worker.
    if (InProgress())
        return;
    platform::Desktop& desktop = platform::CurrentDesktop();
    // With an empty queue, the list's hint is shown in an information box and nothing starts.
    if (State().queueCount <= 0) {
        desktop.Information(&form_, QApplication::applicationName(), form_.Control("ListBox1")->toolTip());
        return;
    }
    form_.SetControlText("Label30", QString());
    form_.SetControlText("Label16", shared::Words().runningText);
    form_.SetControlText("Label29", shared::ClockText(desktop.Now().time()));
    shared::Session().sessionStart = desktop.Now();
    progress_.StartClock();

    form_.SetControlText("Button1", LanguageText("WaitCaption", shared::Words().uiLanguage));

    // The settings are taken from the controls before the worker starts, because afterwards the
    // setting words belong to the worker.
    shared::ApplyStart({
        .presetItem = form_.Control<QComboBox>("ComboBox5")->currentIndex(),
        .lzmaDictItem = form_.Control<QComboBox>("ComboBox1")->currentIndex(),
        .lzmaWordSizeItem = form_.Control<QComboBox>("ComboBox2")->currentIndex(),
        .ppmdMemItem = form_.Control<QComboBox>("ComboBox3")->currentIndex(),
        .ppmdOrderItem = form_.Control<QComboBox>("ComboBox4")->currentIndex(),
        .taskCount = form_.Control<QSpinBox>("SpinEdit1")->value(),
        .memLimitCompressMb = form_.Control<QSpinBox>("SpinEdit2")->value(),
        .memLimitDecompressMb = form_.Control<QSpinBox>("SpinEdit3")->value(),
        .repDictMb = form_.Control<QSpinBox>("SpinEdit4")->value(),
    });

    StartWorker();
}

// This turns false once the thread has finished, or once deleteLater has destroyed it, since
// worker_ is a QPointer and becomes null then.
bool QueueRun::InProgress() const { return worker_ && !worker_->isFinished(); }

void QueueRun::StartWorker()
{
    const WorkerFactory& factory = Factory();
    // The thread deletes itself after it finishes, through the finished connection made below.
    MyThread* thread = factory ? factory() : new MyThread;
    // The stack size is 4u << 20, which is 4194304 bytes.
    thread->setStackSize(4u << 20);
    auto* list = form_.Control<QListWidget>("ListBox1");
    QStringList items;
    // The rows are copied as text now, so later edits to the list do not reach the running worker;
    // a missing row becomes an empty item.
    for (int line = 0; line < State().queueCount; ++line)
        items << (list->item(line) ? list->item(line)->text() : QString());
    thread->SetRoad(options_, progress_, items);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    worker_ = thread;
    // The item is recorded so that PresetChosen can put the level list back while this run is in
    // progress.
    presetAtStart_ = form_.Control<QComboBox>("ComboBox5")->currentIndex();
    thread->start(QThread::NormalPriority);
}

void QueueRun::StopAndWait()
{
    if (!worker_)
        return;
    // RequestStop is called without an object, so it does not depend on which worker is running.
    MyThread::RequestStop();
    // The worker reaches the window only through calls run on this thread, so
    // keep serving them until it has ended.
    QEventLoop loop;
    // The guarded pointer skips the wait if the thread has already finished and been deleted. The
    // connection is made before the isFinished check, so a finish between the check and exec still
    // quits the loop.
    QPointer<QThread> thread = worker_;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    if (thread && !thread->isFinished())
        loop.exec();
}

} // namespace app
