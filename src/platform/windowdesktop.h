#pragma once
// The window's desktop: message boxes on the window thread (the caller
// waits), web pages through the desktop's browser, the system's locale and
// clock. Only the window's program links it (zem_platform_gui) and installs
// it at start-up; everything else gets by with platform/desktop.h.
#include "platform/desktop.h"

namespace platform {

class WindowDesktop : public Desktop {
public:
    bool OpenUrl(const QString& url) override;
    void Information(QWidget* parent, const QString& caption, const QString& text) override;
    bool YesNo(QWidget* parent, const QString& caption, const QString& text) override;
    void Error(QWidget* parent, const QString& caption, const QString& text) override;
    int UserLocaleId() override;
    QDateTime Now() override;
    void SleepMs(int ms) override;
};

// Installs a WindowDesktop while the object lives.
class WindowDesktopScope {
public:
    WindowDesktopScope() { SetDesktop(&desktop_); }
    ~WindowDesktopScope() { SetDesktop(nullptr); }
    WindowDesktopScope(const WindowDesktopScope&) = delete;
    WindowDesktopScope& operator=(const WindowDesktopScope&) = delete;

private:
    WindowDesktop desktop_;
};

} // namespace platform
