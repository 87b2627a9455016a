#include "platform/programdir.h"

#include <QCoreApplication>
#include <QMutex>

namespace platform {
namespace {
QMutex dirLock;
QString overrideDir;
} // namespace

QString ProgramDir()
{
    QMutexLocker lock(&dirLock);
    if (!overrideDir.isEmpty())
        return overrideDir;
    return QCoreApplication::applicationDirPath();
}

void SetProgramDir(const QString& dir)
{
    QMutexLocker lock(&dirLock);
    overrideDir = dir;
}

QString ProgramPath(const QString& relative) { return ProgramDir() + "/" + relative; }

} // namespace platform
