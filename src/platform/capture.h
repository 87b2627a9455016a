#pragma once
// Running a short helper command whose standard output the program reads
// (the archiver's test and listing of a finished archive). Same rules as the
// launcher: argument vector as given, empty arguments left out, no shell,
// the program's folder as working folder, the launcher's environment (with
// the variables of SetChildVariable), /dev/null as input.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

class Capturer {
public:
    virtual ~Capturer() = default;
    // Returns the exit status, or -1 when the program could not be started
    // or was killed; *output gets what it wrote on standard output.
    virtual int Run(const QString& program, const QStringList& args, QByteArray* output) = 0;
    // From any thread: kills the running command (Run then returns -1) and
    // refuses new ones until ClearStop().
    virtual void StopCurrent() {}
    virtual void ClearStop() {}
};

Capturer& CurrentCapturer();
void SetCapturer(Capturer* capturer); // nullptr restores the real one

} // namespace platform
