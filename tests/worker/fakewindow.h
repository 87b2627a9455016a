#pragma once
// A bare widget tree carrying the designer names the worker reads and writes,
// with the window's designed values, for tests that drive the worker without
// the real main window.
#include <QWidget>

class QListWidget;

namespace testworker {

class FakeWindow : public QWidget {
public:
    FakeWindow();
    ~FakeWindow() override;

    void SetChecked(const char* name, bool on);
    void SetSpin(const char* name, int value);
    QString Text(const char* name) const;
    QListWidget* List() const;
};

} // namespace testworker
