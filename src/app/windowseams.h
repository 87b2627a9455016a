#pragma once
// The window's options and progress: each value read from, and each text put
// into, the main window's controls on the window thread at the moment the
// worker asks.
#include "app/controlnames.h"
#include "shared/options.h"
#include "shared/progress.h"

#include <QElapsedTimer>

#include <memory>

class QTimer;

namespace app {

class WindowOptions final : public shared::Options {
public:
    bool On(shared::Switch which) const override;
    double Value(shared::Number which) const override;
};

class WindowProgress final : public shared::Progress {
public:
    WindowProgress();
    ~WindowProgress() override;
    void ItemName(const QString& name) override;
    void Step(const QString& text) override;
    void Trial(const QString& text) override;
    void Elapsed(const QString& text) override;
    void ItemsLeft(int count) override;
    void Status(const QString& text) override;
    void OptimizedFiles(qint64 total, qint64 session) override;
    void SavedSpace(const QString& item, const QString& session, const QString& total) override;
    void StartCaption(const QString& text) override;
    void Line(int index, const QString& text) override;
    void QueueDone(const QString& text) override;
    // While an archiver run goes the elapsed time moves every second; the
    // worker's own update follows the run as before.
    void RunStarted() override;
    void RunEnded() override;

    // "Start!" was pressed: the seconds the elapsed time shows count from now.
    void StartClock();

private:
    void ShowElapsed();

    QElapsedTimer sinceStart_;
    std::unique_ptr<QTimer> tick_; // made on the window thread at the first run
};

} // namespace app
