#pragma once
// Helpers shared by the tests.
#include "shared/state.h"

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// The longest a test waits for one real run or one event: long enough for a
// slow, busy 2-core machine, short enough that a stuck run still ends the
// test with a message before CTest's limit (in milliseconds).
inline constexpr int LongWaitMs = 10 * 60 * 1000;

// The road state every test binary has installed from its start, as the
// worker's entry installs its own for a run: the routines a test calls one
// by one read and write it.
shared::RoadState& TestRoad();

// A private program folder for one test: a temporary folder with res/ holding
// links to the built archivers and a copy of the shipped files, set as the
// program's own folder while the object lives.
class ProgramFolder {
public:
    ProgramFolder();
    ~ProgramFolder();
    QString path() const { return dir_.path(); }
    QString res(const QString& name) const { return dir_.path() + "/res/" + name; }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// The folder of the built program and its res/.
QString BuiltProgramDir();

// The level word and the level switches "Start!" derives from it.
void SetLevel(const QString& level);
// The memory settings "Start!" derives from the window's designed values.
void SetDesignedMemory();

} // namespace testsupport
