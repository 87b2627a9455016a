/*
 * Stands in for the main window with a bare widget holding child widgets named CheckBox1 to
 * CheckBox40, SpinEdit1 to SpinEdit40, FloatSpinEdit1 to FloatSpinEdit4, Label1 to Label40,
 * Button1 and ListBox1. The constructor gives them starting values and registers the widget
 * through shared::SetMainWindow; the destructor clears that registration. Only one window is
 * registered at a time. The setters and getters find a child by its object name, so the name must
 * be one the constructor created.
 */
#include "fakewindow.h"

#include "shared/controls.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

namespace testworker {
namespace {

template <class T>
T* Make(QWidget* parent, const char* name)
{
    // The parent takes ownership, so every child is deleted along with the window.
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

FakeWindow::FakeWindow()
{
    // Check boxes: 1 (run hidden) and 3 (keep the input) and 17 (LZMA) are
    // ticked when the window opens.
    for (int i = 1; i <= 40; ++i) {
        const QByteArray name = "CheckBox" + QByteArray::number(i);
        auto* box = Make<QCheckBox>(this, name.constData());
        box->setChecked(i == 1 || i == 3 || i == 17);
    }
    for (int i = 1; i <= 40; ++i) {
        const QByteArray name = "SpinEdit" + QByteArray::number(i);
        auto* spin = Make<QSpinBox>(this, name.constData());
        // A wide range, so a test can set values such as 8192 without Qt clamping them.
        spin->setRange(-1000000, 1000000);
        spin->setValue(100);
    }
    // These four spin edits get their own starting values after the loop has set every one to 100.
    findChild<QSpinBox*>("SpinEdit7")->setValue(50);
    findChild<QSpinBox*>("SpinEdit8")->setValue(300);
    findChild<QSpinBox*>("SpinEdit15")->setValue(4);
    findChild<QSpinBox*>("SpinEdit21")->setValue(4);
    for (int i = 1; i <= 4; ++i) {
        const QByteArray name = "FloatSpinEdit" + QByteArray::number(i);
        auto* spin = Make<QDoubleSpinBox>(this, name.constData());
        spin->setRange(-1e9, 1e9);
        spin->setValue(10);
    }
    for (int i = 1; i <= 40; ++i) {
        const QByteArray name = "Label" + QByteArray::number(i);
        Make<QLabel>(this, name.constData());
    }
    Make<QPushButton>(this, "Button1")->setText("Wait...");
    Make<QListWidget>(this, "ListBox1");
    // Registered last, once every named child exists.
    shared::SetMainWindow(this);
}

FakeWindow::~FakeWindow()
{
    shared::SetMainWindow(nullptr);
}

void FakeWindow::SetChecked(const char* name, bool on)
{
    // The name must belong to a check box built above; any other name makes findChild return null.
    findChild<QCheckBox*>(QString::fromLatin1(name))->setChecked(on);
}

void FakeWindow::SetSpin(const char* name, int value)
{
    findChild<QSpinBox*>(QString::fromLatin1(name))->setValue(value);
}

QString FakeWindow::Text(const char* name) const
{
    QWidget* w = findChild<QWidget*>(QString::fromLatin1(name));
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    // Check boxes, spin edits and unknown names all give an empty string.
    return {};
}

QListWidget* FakeWindow::List() const
{
    return findChild<QListWidget*>("ListBox1");
}

} // namespace testworker
