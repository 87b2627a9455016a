#pragma once
// The main window: every option, the queue, the progress display.
#include "app/queue.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>

namespace app {

class Announcement;
class PresetPanel;

// A label that reports a click: the link labels and the pictures.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(class QMouseEvent* event) override;
};

} // namespace app

class TForm2 : public QMainWindow {
    Q_OBJECT
public:
    // Builds the designed window, then runs FormCreate.
    TForm2();
    ~TForm2() override;

    template <class T = QWidget>
    T* Control(const char* name) const
    {
        return findChild<T*>(QString::fromLatin1(name));
    }

    // Designed pixels (120 dpi) to this screen's pixels.
    int Scaled(int designed) const;

    // Runs an event handler; an error that escapes it is shown in an error box.
    void Guarded(const std::function<void()>& handler);

    // Event handlers. The queue and its run, the options side and the
    // announcement are the window's collaborators (app/queue.h,
    // app/presetpanel.h, app/update.h); their handlers here pass each event on.
    void FormCreate();
    void FormDropFiles(const QStringList& paths);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void ComboBox5Change();
    void CheckBox14Change();
    void MenuItem3Click();
    void Image2Click();
    // True when the window may close.
    bool FormCloseQuery();

    // A run started by "Start!" is in progress.
    bool RunInProgress() const;

    // From this call on, a stop signal (Ctrl-C in the terminal the window
    // was started from, SIGTERM, SIGHUP) stops the item in progress as
    // closing does, its archiver runs with it, without asking, and then
    // calls quit(128 + the signal's number): by default the program's event
    // loops all end with that code.
    void QuitOnStopSignals(std::function<void(int)> quit = &QCoreApplication::exit);

    // Sets a control's caption by name (labels, buttons, check boxes, menus,
    // group boxes); labels sized by their text grow with it.
    void SetControlText(const char* name, const QString& text);
    QString ControlText(const char* name) const;

protected:
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void dragMoveEvent(class QDragMoveEvent* event) override;
    void dropEvent(class QDropEvent* event) override;
    void closeEvent(class QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildMenu();
    void ConnectHandlers();
    void OpenPage(const QString& url);
    void ApplyRussianCaptions();
    void ShowStatistics();
    void StopAndQuit(int signal, const std::function<void(int)>& quit);

    double scale_ = 1.0;
    double fontScale_ = 1.0;
    std::unique_ptr<app::Announcement> announcement_;
    std::unique_ptr<app::QueueRun> queue_;
    std::unique_ptr<app::PresetPanel> presets_;
    bool watchesStopSignals_ = false;
    bool quitting_ = false;
};

// The one main window.
extern TForm2* Form2;
