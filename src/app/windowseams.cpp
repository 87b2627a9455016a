/*
 * Implements the shared Options and Progress interfaces over the main window. Switches read check
 * states, numbers read spin or decimal fields, and each progress call writes its text into one
 * fixed label, button or list line. StartClock starts the elapsed clock. RunStarted starts a
 * one-second timer that redraws Label30 from that clock, and RunEnded stops it; both are posted to
 * the window thread.
 */
#include "app/windowseams.h"

#include "app/controls.h"
#include "platform/bridge.h"
#include "platform/desktop.h"
#include "run/externalrun.h"

#include <QCoreApplication>
#include <QTimer>

namespace app {
namespace {

using shared::Number;
using shared::Switch;

// Only these two limits are read as decimals; every other number comes from a spin box and is
// widened to double.
bool IsDecimal(Number which) { return which == Number::Paq8pxLimitMb || which == Number::Fp8LimitMb; }

} // namespace

bool WindowOptions::On(Switch which) const { return Checked(ControlOf(which)); }

double WindowOptions::Value(Number which) const
{
    return IsDecimal(which) ? FloatValue(ControlOf(which)) : double(SpinValue(ControlOf(which)));
}

WindowProgress::WindowProgress() = default;
WindowProgress::~WindowProgress() = default;

void WindowProgress::ItemName(const QString& name) { SetCaption("Label20", name); }
void WindowProgress::Step(const QString& text) { SetCaption("Label22", text); }
void WindowProgress::Trial(const QString& text) { SetCaption("Label24", text); }
void WindowProgress::Elapsed(const QString& text) { SetCaption("Label30", text); }
void WindowProgress::ItemsLeft(int count) { SetCaption("Label18", QString::number(count)); }
void WindowProgress::Status(const QString& text) { SetCaption("Label16", text); }

void WindowProgress::OptimizedFiles(qint64 total, qint64 session)
{
    SetCaption("Label13", QString::number(total));
    SetCaption("Label14", QString::number(session));
}

void WindowProgress::SavedSpace(const QString& item, const QString& session, const QString& total)
{
    SetCaption("Label9", item);
    SetCaption("Label10", session);
    SetCaption("Label11", total);
}

void WindowProgress::StartCaption(const QString& text) { SetCaption("Button1", text); }
void WindowProgress::Line(int index, const QString& text) { SetListLine(index, text); }

void WindowProgress::QueueDone(const QString& text)
{
    platform::CurrentDesktop().Information(MainWindow(), QCoreApplication::applicationName(), text);
}

void WindowProgress::StartClock() { sinceStart_.start(); }

void WindowProgress::RunStarted()
{
    platform::OnWindowThread([this] {
        // Without "Start!" (a routine driven on its own) there is no clock to show.
        if (!sinceStart_.isValid())
            return;
        // The timer is made on the window thread at the first run and reused afterwards, so it
        // belongs to the thread whose events fire it.
        if (!tick_) {
            tick_ = std::make_unique<QTimer>();
            tick_->setInterval(1000);
            QObject::connect(tick_.get(), &QTimer::timeout, [this] { ShowElapsed(); });
        }
        tick_->start();
    });
}

void WindowProgress::RunEnded()
{
    // On the window thread, so no tick comes after the worker's own update.
    platform::OnWindowThread([this] {
        if (tick_)
            tick_->stop();
    });
}

void WindowProgress::ShowElapsed()
{
    // Shows whole seconds only: 61,500 ms elapsed shows as 61 seconds.
    SetCaption("Label30", shared::ElapsedText(sinceStart_.elapsed() / 1000));
}

} // namespace app
