/*
 * Holds the one road state a test binary shares, installed at static initialisation by a
 * namespace-scope RoadScope. ProgramFolder gives a test its own program folder: res/ holds links
 * to the built archivers and copies of the shipped files. The folder is the program's folder until
 * the object is destroyed. Two setters fill the shared words as "Start!" would.
 */
#include "testsupport.h"

#include "platform/programdir.h"
#include "shared/state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace testsupport {
namespace {

shared::RoadState testRoad;
// Installed before any test function runs.
const shared::RoadScope testRoadScope(testRoad);

} // namespace

shared::RoadState& TestRoad() { return testRoad; }

QString BuiltProgramDir() { return QCoreApplication::applicationDirPath(); }

ProgramFolder::ProgramFolder()
{
    previous_ = platform::ProgramDir();
    const QString built = BuiltProgramDir() + "/res/";
    QDir().mkpath(dir_.path() + "/res");
    for (const char* name : {"arc", "7z"}) {
        QFileInfo info(built + name);
        // The link points at the canonical path, so it leads to the real built file rather than to
        // another link.
        QFile::link(info.canonicalFilePath(), res(name));
    }
    for (const char* name : {"version0.txt", "rese.png", "res.png"})
        QFile::copy(built + name, res(name));
    platform::SetProgramDir(dir_.path());
}

ProgramFolder::~ProgramFolder()
{
    // When the previous folder was the built program's own, an empty string is passed instead of
    // that path.
    platform::SetProgramDir(previous_ == BuiltProgramDir() ? QString() : previous_);
}

void SetLevel(const QString& level)
{
    using namespace shared;
    // The word must be one that LevelOfWord recognises.
    Words().level = shared::LevelOfWord(level).value();
}

void SetDesignedMemory()
{
    using namespace shared;
    Words().lzmaDict = "d128mb";
    Words().lzmaWordSize = "fb128";
    Words().ppmdMem = "mem512mb";
    Words().ppmdOrder = "o16";
    Words().memLimitCompressMb = 2000;
    Words().memLimitDecompressMb = 1600;
}

} // namespace testsupport
