#pragma once
// The desktop services: opening web pages, message boxes, the user's locale
// and the clock. Until one is installed, CurrentDesktop() is the console's:
// boxes go to standard error, questions get No, no page opens. The window
// installs its own (platform/windowdesktop.h) at start-up; the tests install
// recording fakes.
#include <QDateTime>
#include <QString>

class QLocale;
class QWidget;

namespace platform {

class Desktop {
public:
    virtual ~Desktop() = default;
    // Hands an http or https address to the desktop; anything else (empty
    // included) is refused and false returned.
    virtual bool OpenUrl(const QString& url) = 0;
    // The boxes are shown on the window thread (the caller waits).
    virtual void Information(QWidget* parent, const QString& caption, const QString& text) = 0;
    // True on Yes.
    virtual bool YesNo(QWidget* parent, const QString& caption, const QString& text) = 0;
    virtual void Error(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The user's language as a Windows locale number (1049 Russian, 1033 US English ...).
    virtual int UserLocaleId() = 0;
    virtual QDateTime Now() = 0;
    virtual void SleepMs(int ms) = 0;
};

Desktop& CurrentDesktop();
// nullptr puts the console's back.
void SetDesktop(Desktop* desktop);

// An http or https address with a host: the only kind a desktop opens.
bool IsWebAddress(const QString& url);

// The Windows locale number of a Qt locale (language and territory).
// Unknown territories give the language's main number, unknown languages 1033.
int LocaleIdOf(const QLocale& locale);

} // namespace platform
