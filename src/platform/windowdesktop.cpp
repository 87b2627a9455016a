/*
 * Implements Desktop for the windowed program. Message boxes and URL opening run inside
 * OnWindowThread, and their results are written to locals captured by reference and read after it
 * returns.
 */
#include "platform/windowdesktop.h"

#include "platform/bridge.h"

#include <QDesktopServices>
#include <QLocale>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

namespace platform {

bool WindowDesktop::OpenUrl(const QString& url)
{
    // Anything that is not a web address is refused with false before the desktop sees it.
    if (!IsWebAddress(url))
        return false;
    bool opened = false;
    // A URL that strict parsing rejects is invalid, so openUrl reports false.
    OnWindowThread([&] { opened = QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)); });
    return opened;
}

void WindowDesktop::Information(QWidget* parent, const QString& caption, const QString& text)
{
    OnWindowThread([&] { QMessageBox::information(parent, caption, text); });
}

bool WindowDesktop::YesNo(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox::StandardButton answer = QMessageBox::No;
    OnWindowThread([&] {
        // Yes is the default button; any answer other than Yes returns false.
        answer = QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                       QMessageBox::Yes);
    });
    return answer == QMessageBox::Yes;
}

void WindowDesktop::Error(QWidget* parent, const QString& caption, const QString& text)
{
    OnWindowThread([&] { QMessageBox::critical(parent, caption, text); });
}

int WindowDesktop::UserLocaleId() { return LocaleIdOf(QLocale::system()); }

QDateTime WindowDesktop::Now() { return QDateTime::currentDateTime(); }

void WindowDesktop::SleepMs(int ms)
{
    // Zero or a negative duration returns at once.
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace platform
