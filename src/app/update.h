#pragma once
// The update check, the announcement downloads and the "Update" window.
#include <QString>
#include <QWidget>

class TForm2;

namespace app {

// Empties (or creates) the local file, then fetches the address into it. A
// failed request is reported on standard output and the caller goes on; a
// local file that cannot be created throws before any request.
void DownloadToFile(const QString& url, const QString& relativePath);

// Reads res/version0.txt into LocalVersion and res/version.txt into
// RemoteVersion, each where it exists.
void LoadVersionTexts();
bool NewVersionAvailable();

// The last step of FormCreate. Without an update server it does nothing.
void StartupUpdateCheck(TForm2* form);

// The main window's announcement and its update check on demand.
class Announcement {
public:
    explicit Announcement(TForm2& form);
    // The banner and advert pictures (a missing or broken one is an error)
    // and the banner's link, where the server left one.
    void Show();
    // A click on the banner opens its link, a web address only.
    void OpenLink();
    // "Check updates": the "Update" window for a newer version, else a box.
    void CheckNow();

private:
    TForm2& form_;
};

} // namespace app

// The "Update" window: offers the download page of a newer version.
class TForm3 : public QWidget {
    Q_OBJECT
public:
    TForm3();
    ~TForm3() override;
    void FormCreate();
    void Button1Click();
    void Button2Click();
    QString Form3Language;
    QString UpdatePageUrl;
    // Shows the text in its label, which grows with it.
    void SetMessage(const QString& text);

private:
    double scale_ = 1.0;
    int Scaled(int designed) const { return qRound(designed * scale_); }
};

extern TForm3* Form3;
