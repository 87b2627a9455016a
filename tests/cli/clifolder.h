#pragma once
// A program folder of its own for a test of zembrick-cli: the command (the
// target's CLI_PATH), res/arc and res/7z as built, nothing else.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

class CliFolder {
public:
    CliFolder()
    {
        QDir().mkpath(dir_.path() + "/res");
        const QString built = testsupport::BuiltProgramDir() + "/res/";
        for (const char* name : {"arc", "7z"})
            QFile::link(QFileInfo(built + name).canonicalFilePath(), res(name));
        QFile::copy(QStringLiteral(CLI_PATH), program());
    }
    QString path() const { return dir_.path(); }
    QString program() const { return dir_.path() + "/zembrick-cli"; }
    // res/ itself, or the file `name` in it.
    QString res(const QString& name = {}) const
    {
        return dir_.path() + "/res" + (name.isEmpty() ? QString() : "/" + name);
    }
    // What the runs left in res/ besides the archivers.
    QStringList leftovers() const
    {
        QStringList names = QDir(res()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll("arc");
        names.removeAll("7z");
        return names;
    }

private:
    QTemporaryDir dir_;
};
