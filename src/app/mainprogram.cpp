#include "app/mainprogram.h"

#include "app/form2.h"
#include "app/update.h"
#include "platform/desktop.h"
#include "platform/programdir.h"
#include "platform/windowdesktop.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

QStringList CommandLinePaths(const QStringList& arguments, const QString& dir)
{
    QStringList paths;
    for (const QString& argument : arguments.mid(1)) {
        if (argument.isEmpty())
            continue;
        const QUrl url(argument);
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) && url.isLocalFile())
            paths << QDir::cleanPath(url.toLocalFile());
        else
            paths << QDir::cleanPath(QDir(dir).absoluteFilePath(argument));
    }
    return paths;
}

void ShowAndQueue(TForm2* form, const QStringList& arguments)
{
    form->show();
    // Paths on the command line (a file manager's "Open with") join the
    // queue as if dropped on the window.
    const QStringList paths = CommandLinePaths(arguments, QDir::currentPath());
    if (!paths.isEmpty())
        form->Guarded([&] { form->FormDropFiles(paths); });
}

int MainProgram(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("Zembrick 1.03"));
    QApplication app(argc, argv);
    // Boxes and web pages of the window from here on.
    const platform::WindowDesktopScope desktop;

    // A program folder that may not be written (installed for every user)
    // gets its work files in a folder of the user's; without one nothing
    // could be packed.
    if (const QString error = platform::WorkDirError(); !error.isEmpty()) {
        platform::CurrentDesktop().Error(nullptr, QApplication::applicationName(), error);
        return 1;
    }

    // FormCreate runs inside the constructor, before the window is shown.
    auto* form2 = new TForm2;
    form2->setAttribute(Qt::WA_DeleteOnClose);
    auto* form3 = new TForm3;
    // Closing the main window ends the program, even with "Update" open.
    QObject::connect(form2, &QObject::destroyed, &app, &QCoreApplication::quit);

    const QPointer<TForm2> main = form2;
    form2->QuitOnStopSignals();
    ShowAndQueue(form2, QApplication::arguments());
    const int code = app.exec();
    delete main;
    delete form3;
    return code;
}
