#pragma once
// The desktop services of the window: opening web pages, message boxes, the
// user's locale and the clock.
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
void SetDesktop(Desktop* desktop);

// The Windows locale number of a Qt locale (language and territory).
// Unknown territories give the language's main number, unknown languages 1033.
int LocaleIdOf(const QLocale& locale);

} // namespace platform
