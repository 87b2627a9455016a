#include "testsupport.h"

#include "platform/programdir.h"
#include "shared/state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace testsupport {

QString BuiltProgramDir() { return QCoreApplication::applicationDirPath(); }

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

void SetLevel(const QString& level)
{
    using namespace shared;
    static const QStringList levels = {"fastest", "fast",  "normal",  "good",
                                       "best",    "ultra", "extreme", "extreme2"};
    const int n = int(levels.indexOf(level));
    CompressionLevel = shared::LevelOfWord(level).value();
    LevelNormalOrHigher = n >= 2;
    LevelGoodOrHigher = n >= 3;
    SolidTest1Enabled = SolidTest2Enabled = SolidTest4Enabled = n >= 2;
    SolidTest3Enabled = n >= 1;
    Mc1000Enabled = n >= 6;
}

void SetDesignedMemory()
{
    using namespace shared;
    LzmaDict = "d128mb";
    LzmaWordSize = "fb128";
    PpmdMem = "mem512mb";
    PpmdOrder = "o16";
    MemLimitCompress = "2000";
    MemLimitDecompress = "1600";
}

} // namespace testsupport
