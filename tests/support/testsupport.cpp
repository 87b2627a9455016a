#include "testsupport.h"

#include "platform/programdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testsupport {

QString BuiltProgramDir()
{
    return QCoreApplication::applicationDirPath();
}

ProgramFolder::ProgramFolder()
{
    previous_ = platform::ProgramDir();
    const QString built = BuiltProgramDir() + "/res/";
    QDir().mkpath(dir_.path() + "/res");
    for (const char* name : {"arc", "7z"}) {
        QFileInfo info(built + name);
        QFile::link(info.canonicalFilePath(), res(name));
    }
    for (const char* name : {"version0.txt", "rese.png", "res.png"})
        QFile::copy(built + name, res(name));
    platform::SetProgramDir(dir_.path());
}

ProgramFolder::~ProgramFolder()
{
    platform::SetProgramDir(previous_ == BuiltProgramDir() ? QString() : previous_);
}

} // namespace testsupport
