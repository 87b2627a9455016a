#pragma once
// A bare widget tree carrying the designer names the worker and the routines
// read and write, with the window's designed values, for tests that drive
// them without the real main window. It is the main window while it lives,
// and its controls are the run's options and progress (the window's own
// implementation of both).
#include "app/windowseams.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <QWidget>

#include <initializer_list>
#include <memory>

class QListWidget;

namespace testsupport {

class FakeWindow : public QWidget {
public:
    // Every control the worker may reach.
    FakeWindow();
    // Only the named controls: reaching any other name throws, so a test
    // also shows which controls a routine touches.
    explicit FakeWindow(std::initializer_list<const char*> only);
    ~FakeWindow() override;

    void SetChecked(const char* name, bool on);
    void SetSpin(const char* name, int value);
    QString Text(const char* name) const; // a label's or a button's caption
    QListWidget* List() const;

    // The seams the worker gets from a window.
    app::WindowOptions options;
    app::WindowProgress progress;
    // The tests' road state (testsupport::TestRoad()); a test hands it to
    // worker::RunQueue to read what the run left.
    shared::RoadState& state;

private:
    void Build(const QList<QByteArray>& names);
    std::unique_ptr<shared::SeamsScope> seams_;
};

} // namespace testsupport
