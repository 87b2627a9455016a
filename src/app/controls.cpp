/*
 * Finds the main window's child widgets by their designer names and reads or writes their values.
 * Each access is wrapped in platform::OnWindowThread, and the result is read from a captured local
 * after that call returns, so the code relies on the lambda having run by then. The window is
 * registered through SetMainWindow; until then, or once it is destroyed, every access throws.
 */
#include "app/controls.h"

#include "platform/bridge.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QSpinBox>

#include <stdexcept>

namespace app {
namespace {

// A QPointer drops to null on its own when the window is destroyed, so a late access throws "no
// main window" instead of touching a deleted widget.
QPointer<QWidget> mainWindow;

// Two failures with different meanings: runtime_error when no window is registered, and
// logic_error when the window has no child of that type and name, which points to a wrong designer
// name. findChild searches all descendants, not just direct children.
template <class T>
T* Find(const char* name)
{
    if (!mainWindow)
        throw std::runtime_error("no main window");
    T* control = mainWindow->findChild<T*>(QString::fromLatin1(name));
    if (!control)
        throw std::logic_error(std::string("no control named ") + name);
    return control;
}

QListWidget* List() { return Find<QListWidget>("ListBox1"); }

} // namespace

void SetMainWindow(QWidget* window) { mainWindow = window; }
QWidget* MainWindow() { return mainWindow; }

bool Checked(const char* name)
{
    bool value = false;
    platform::OnWindowThread([&] { value = Find<QCheckBox>(name)->isChecked(); });
    return value;
}

int SpinValue(const char* name)
{
    int value = 0;
    platform::OnWindowThread([&] { value = Find<QSpinBox>(name)->value(); });
    return value;
}

double FloatValue(const char* name)
{
    double value = 0;
    platform::OnWindowThread([&] { value = Find<QDoubleSpinBox>(name)->value(); });
    return value;
}

int ComboIndex(const char* name)
{
    // Starts at -1, the same index a QComboBox reports when it has no current item.
    int value = -1;
    platform::OnWindowThread([&] { value = Find<QComboBox>(name)->currentIndex(); });
    return value;
}

QString Caption(const char* name)
{
    QString text;
    platform::OnWindowThread([&] {
        // Only labels and buttons have a caption here; any other widget type throws, just as in
        // SetCaption.
        QWidget* w = Find<QWidget>(name);
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else
            throw std::logic_error(std::string("no caption on ") + name);
    });
    return text;
}

void SetCaption(const char* name, const QString& text)
{
    platform::OnWindowThread([&] {
        QWidget* w = Find<QWidget>(name);
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(text);
        else
            throw std::logic_error(std::string("no caption on ") + name);
    });
}

int ListCount()
{
    int n = 0;
    platform::OnWindowThread([&] { n = List()->count(); });
    return n;
}

QString ListLine(int index)
{
    QString text;
    platform::OnWindowThread([&] {
        // An index outside the list has no item, so the line comes back empty instead of failing.
        if (QListWidgetItem* item = List()->item(index))
            text = item->text();
    });
    return text;
}

void SetListLine(int index, const QString& text)
{
    platform::OnWindowThread([&] {
        QListWidget* list = List();
        while (list->count() <= index)
            list->addItem(QString());
        list->item(index)->setText(text);
    });
}

} // namespace app
