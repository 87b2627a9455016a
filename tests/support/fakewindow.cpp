/*
 * Builds a bare widget tree of controls named as the worker expects. The name prefix picks each
 * control's kind, and check boxes and spin boxes get their designed starting values. Only after
 * every control exists does it become the main window and open a SeamsScope over its options and
 * progress. The destructor undoes these two steps in reverse order. The setters and Text find
 * controls by object name, so they reach only controls that were built.
 */
#include "fakewindow.h"

#include "app/controls.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

namespace testsupport {
namespace {

template <class T>
T* Make(QWidget* parent, const QByteArray& name)
{
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Numbering starts at 1, so Numbered("Label", 3) gives Label1, Label2 and Label3.
QList<QByteArray> Numbered(const char* stem, int count)
{
    QList<QByteArray> out;
    for (int i = 1; i <= count; ++i)
        out << stem + QByteArray::number(i);
    return out;
}

// The designed values of the controls that do not open at the default.
bool TickedAtStart(const QByteArray& name)
{
    // run hidden, keep the input, LZMA
    return name == "CheckBox1" || name == "CheckBox3" || name == "CheckBox17";
}

// Any spin edit not named here starts at 100.
int DesignedSpin(const QByteArray& name)
{
    if (name == "SpinEdit7")
        return 50;
    if (name == "SpinEdit8")
        return 300;
    if (name == "SpinEdit15" || name == "SpinEdit21")
        return 4;
    return 100;
}

} // namespace

FakeWindow::FakeWindow() : state(testsupport::TestRoad())
{
    Build(Numbered("CheckBox", 40) + Numbered("SpinEdit", 40) + Numbered("FloatSpinEdit", 4) +
          Numbered("Label", 40) + QList<QByteArray>{"Button1", "ListBox1"});
}

FakeWindow::FakeWindow(std::initializer_list<const char*> only) : state(testsupport::TestRoad())
{
    QList<QByteArray> names;
    for (const char* name : only)
        names << QByteArray(name);
    Build(names);
}

void FakeWindow::Build(const QList<QByteArray>& names)
{
    for (const QByteArray& name : names) {
        if (name.startsWith("CheckBox")) {
            Make<QCheckBox>(this, name)->setChecked(TickedAtStart(name));
        } else if (name.startsWith("SpinEdit")) {
            auto* spin = Make<QSpinBox>(this, name);
            // QSpinBox's default range of 0 to 99 would clamp the designed 100 and 300, and any
            // negative value a test sets.
            spin->setRange(-1000000, 1000000);
            spin->setValue(DesignedSpin(name));
        } else if (name.startsWith("FloatSpinEdit")) {
            auto* spin = Make<QDoubleSpinBox>(this, name);
            spin->setRange(-1e9, 1e9);
            // Every float spin edit starts at 10, whatever its number.
            spin->setValue(10);
        } else if (name.startsWith("Label")) {
            Make<QLabel>(this, name);
        } else if (name.startsWith("Button")) {
            Make<QPushButton>(this, name)->setText("Wait...");
        } else if (name.startsWith("ListBox")) {
            Make<QListWidget>(this, name);
        } else {
            // Any name outside the known prefixes aborts the test binary.
            qFatal("FakeWindow: no control kind for %s", name.constData());
        }
    }
    // The main window is set last, so any lookup through app::MainWindow finds every control, and
    // the seams opened next read a complete tree.
    app::SetMainWindow(this);
    seams_ = std::make_unique<shared::SeamsScope>(options, progress);
}

FakeWindow::~FakeWindow()
{
    // The seams go first, while the window is still installed, in reverse of the order Build set
    // them up.
    seams_.reset();
    app::SetMainWindow(nullptr);
}

void FakeWindow::SetChecked(const char* name, bool on)
{
    // The named check box must be among those built.
    findChild<QCheckBox*>(QString::fromLatin1(name))->setChecked(on);
}

void FakeWindow::SetSpin(const char* name, int value)
{
    findChild<QSpinBox*>(QString::fromLatin1(name))->setValue(value);
}

// Controls other than labels and push buttons, and names not built, give an empty string.
QString FakeWindow::Text(const char* name) const
{
    QWidget* w = findChild<QWidget*>(QString::fromLatin1(name));
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    return {};
}

QListWidget* FakeWindow::List() const { return findChild<QListWidget*>("ListBox1"); }

} // namespace testsupport
