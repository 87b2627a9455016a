#include "platform/programdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZEM_INSTALLED_PROGRAM_DIR
#define ZEM_INSTALLED_PROGRAM_DIR "../lib/zembrick"
#endif

namespace platform {
namespace {
QMutex dirLock;
QString overrideDir;

// What the folders were found to be for one program folder and one set of
// the variables that name them; made again when any of these changes.
struct Folders {
    QString key;
    bool programWritable = false;
    QString work;
    QString workError;
    QString kept; // "" when the program's folder keeps them
};
Folders folders;

QString DefaultProgramDir()
{
    const QString dir = QCoreApplication::applicationDirPath();
    if (QFileInfo(dir + "/res").isDir())
        return dir;
    // Installed: PREFIX/bin/zembrick with its res/ in PREFIX/lib/zembrick.
    const QString installed = QDir::cleanPath(dir + "/" + QStringLiteral(ZEM_INSTALLED_PROGRAM_DIR));
    if (QFileInfo(installed + "/res").isDir())
        return installed;
    return dir;
}

QString ProgramDirLocked() { return overrideDir.isEmpty() ? DefaultProgramDir() : overrideDir; }

QString Variable(const char* name) { return QFile::decodeName(qgetenv(name)); }

// An absolute path from a variable, else "" (a relative XDG path is to be
// ignored, as the base directory rules say).
QString AbsoluteVariable(const char* name)
{
    const QString value = Variable(name);
    return value.startsWith('/') ? value : QString();
}

// base/name made private, with its res/ when withRes; "" with *error set
// when it cannot be used.
QString PrivateFolderIn(const QString& base, const QString& name, bool withRes, QString* error)
{
    if (base.isEmpty())
        return QString();
    // The base folder itself ($XDG_CACHE_HOME, ~/.cache) may be missing: its
    // missing parts are made for this user alone.
    if (!QFileInfo(base).isDir()) {
        for (qsizetype slash = base.indexOf('/', 1);; slash = base.indexOf('/', slash + 1)) {
            const QString part = slash < 0 ? base : base.left(slash);
            if (mkdir(QFile::encodeName(part).constData(), 0700) != 0 && errno != EEXIST) {
                *error = "cannot create " + part + ": " + QString::fromLocal8Bit(std::strerror(errno));
                return QString();
            }
            if (slash < 0)
                break;
        }
    }
    const QString folder = base + "/" + name;
    if (!MakePrivateFolder(folder, error) || (withRes && !MakePrivateFolder(folder + "/res", error)))
        return QString();
    return folder;
}

QString UserBase(const char* variable, const char* underHome)
{
    QString base = AbsoluteVariable(variable);
    if (base.isEmpty()) {
        const QString home = AbsoluteVariable("HOME");
        if (!home.isEmpty())
            base = home + "/" + underHome;
    }
    return base;
}

const Folders& FoldersLocked()
{
    const QString programDir = ProgramDirLocked();
    const QString key = programDir + '\n' + Variable("XDG_CACHE_HOME") + '\n' + Variable("XDG_CONFIG_HOME") +
                        '\n' + Variable("HOME") + '\n' + Variable("TMPDIR");
    if (folders.key == key)
        return folders;
    Folders f;
    f.key = key;
    f.programWritable = access(QFile::encodeName(programDir + "/res").constData(), W_OK | X_OK) == 0;
    if (f.programWritable) {
        f.work = programDir;
    } else {
        QString cacheError, tempError;
        f.work = PrivateFolderIn(UserBase("XDG_CACHE_HOME", ".cache"), QStringLiteral("zembrick"), true,
                                 &cacheError);
        if (f.work.isEmpty()) {
            QString tmp = AbsoluteVariable("TMPDIR");
            if (tmp.isEmpty())
                tmp = QStringLiteral("/tmp");
            f.work = PrivateFolderIn(tmp, "zembrick-" + QString::number(geteuid()), true, &tempError);
        }
        if (f.work.isEmpty())
            f.workError = "no work folder: the program's folder " + programDir + " cannot be written" +
                          (cacheError.isEmpty() ? QString() : ", " + cacheError) +
                          (tempError.isEmpty() ? QString() : ", " + tempError);
        QString configError;
        f.kept = PrivateFolderIn(UserBase("XDG_CONFIG_HOME", ".config"), QStringLiteral("zembrick"), false,
                                 &configError);
        if (f.kept.isEmpty() && !f.work.isEmpty())
            f.kept = f.work;
    }
    folders = f;
    return folders;
}

QString WithoutRes(const QString& relative)
{
    return relative.startsWith(QLatin1String("res/")) ? relative.mid(4) : relative;
}

} // namespace

QString ProgramDir()
{
    QMutexLocker lock(&dirLock);
    return ProgramDirLocked();
}

void SetProgramDir(const QString& dir)
{
    QMutexLocker lock(&dirLock);
    overrideDir = dir;
}

QString ProgramPath(const QString& relative) { return ProgramDir() + "/" + relative; }

QString WorkDir()
{
    QMutexLocker lock(&dirLock);
    return FoldersLocked().work;
}

QString WorkPath(const QString& relative)
{
    const QString dir = WorkDir();
    // Without a work folder nothing may be written: the path is one that
    // cannot be made (the front ends refuse to start before this).
    return (dir.isEmpty() ? QStringLiteral("/nonexistent") : dir) + "/" + relative;
}

QString WorkDirError()
{
    QMutexLocker lock(&dirLock);
    return FoldersLocked().workError;
}

QString KeptPath(const QString& relative)
{
    QMutexLocker lock(&dirLock);
    const Folders& f = FoldersLocked();
    if (f.programWritable)
        return ProgramDirLocked() + "/" + relative;
    return (f.kept.isEmpty() ? QStringLiteral("/nonexistent") : f.kept) + "/" + WithoutRes(relative);
}

QString FetchedPath(const QString& relative)
{
    const QString fetched = WorkPath(relative);
    return QFileInfo::exists(fetched) ? fetched : ProgramPath(relative);
}

bool MakePrivateFolder(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + path + ": " + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int fd = open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        *error = e == ELOOP || e == ENOTDIR
                     ? path + " is a link or not a folder"
                     : "cannot open " + path + ": " + QString::fromLocal8Bit(std::strerror(e));
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok)
        *error = "cannot read " + path + ": " + QString::fromLocal8Bit(std::strerror(errno));
    else if (st.st_uid != geteuid()) {
        ok = false;
        *error = path + " belongs to another user";
    } else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        // Ours, so nobody else made it; only its mode is put right.
        ok = false;
        *error = "cannot make " + path + " private: " + QString::fromLocal8Bit(std::strerror(errno));
    }
    close(fd);
    return ok;
}

} // namespace platform
