// The queue, "Clear list of files" and "Start!".
#include "app/queue.h"

#include "app/appstate.h"
#include "app/form2.h"
#include "app/texts.h"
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

WorkerFactory& Factory()
{
    static WorkerFactory factory;
    return factory;
}

} // namespace


void SetWorkerFactory(WorkerFactory factory) { Factory() = std::move(factory); }

} // namespace app

void TForm2::FormDropFiles(const QStringList& paths)
{
    // The worker owns the queue while it runs.
    if (RunInProgress())
        return;
    auto* list = Control<QListWidget>("ListBox1");
    for (int i = 0; i < paths.size(); ++i) {
        const int line = app::State().queueCount + i;
        if (QListWidgetItem* item = list->item(line))
            item->setText(paths[i]);
        else
            list->addItem(paths[i]);
    }
    app::State().queueCount += int(paths.size());
    SetControlText("Label18", QString::number(app::State().queueCount));
    ShowAnnouncement();
}

void TForm2::Button3Click()
{
    if (RunInProgress())
        return;
    auto* list = Control<QListWidget>("ListBox1");
    for (int line = 0; line < app::State().queueCount; ++line) {
        if (QListWidgetItem* item = list->item(line))
            item->setText(QString());
    }
    app::State().queueCount = 0;
    SetControlText("Label18", QStringLiteral("0"));
    SetControlText("Label16", app::State().readyText);
}

void TForm2::Button1Click()
{
    // One run at a time; the setting words belong to the running worker.
    if (RunInProgress())
        return;
    platform::Desktop& desktop = platform::CurrentDesktop();
    if (app::State().queueCount <= 0) {
        desktop.Information(this, QApplication::applicationName(), Control("ListBox1")->toolTip());
        return;
    }
    SetControlText("Label30", QString());
    SetControlText("Label16", shared::Words().runningText);
    SetControlText("Label29", shared::ClockText(desktop.Now().time()));
    shared::Session().sessionStart = desktop.Now();
    progress_.StartClock();

    SetControlText("Button1", app::LanguageText("WaitCaption", shared::Words().uiLanguage));

    shared::ApplyStart({
        .presetItem = Control<QComboBox>("ComboBox5")->currentIndex(),
        .lzmaDictItem = Control<QComboBox>("ComboBox1")->currentIndex(),
        .lzmaWordSizeItem = Control<QComboBox>("ComboBox2")->currentIndex(),
        .ppmdMemItem = Control<QComboBox>("ComboBox3")->currentIndex(),
        .ppmdOrderItem = Control<QComboBox>("ComboBox4")->currentIndex(),
        .taskCount = Control<QSpinBox>("SpinEdit1")->value(),
        .memLimitCompressMb = Control<QSpinBox>("SpinEdit2")->value(),
        .memLimitDecompressMb = Control<QSpinBox>("SpinEdit3")->value(),
        .repDictMb = Control<QSpinBox>("SpinEdit4")->value(),
    });

    StartWorker();
}

void TForm2::StartWorker()
{
    const app::WorkerFactory& factory = app::Factory();
    MyThread* thread = factory ? factory() : new MyThread;
    thread->setStackSize(4u << 20);
    auto* list = Control<QListWidget>("ListBox1");
    QStringList items;
    for (int line = 0; line < app::State().queueCount; ++line)
        items << (list->item(line) ? list->item(line)->text() : QString());
    thread->SetRoad(options_, progress_, items);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    worker_ = thread;
    presetAtStart_ = Control<QComboBox>("ComboBox5")->currentIndex();
    thread->start(QThread::NormalPriority);
}

void TForm2::StopWorkerAndWait()
{
    if (!worker_)
        return;
    MyThread::RequestStop();
    // The worker reaches the window only through calls run on this thread, so
    // keep serving them until it has ended.
    QEventLoop loop;
    QPointer<QThread> thread = worker_;
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    if (thread && !thread->isFinished())
        loop.exec();
}
