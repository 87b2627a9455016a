#include "platform/capture.h"

#include "platform/programdir.h"

#include <QProcess>

namespace platform {
namespace {

class RealCapturer : public Capturer {
public:
    int Run(const QString& program, const QStringList& args, QByteArray* output) override
    {
        QStringList argv;
        for (const QString& a : args)
            if (!a.isEmpty())
                argv << a;
        QProcess process;
        process.setWorkingDirectory(ProgramDir());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        QString path = program.startsWith('/') ? program : ProgramPath(program);
        process.start(path, argv, QIODevice::ReadOnly);
        if (!process.waitForStarted(-1))
            return -1;
        process.waitForFinished(-1);
        if (output)
            *output = process.readAllStandardOutput();
        if (process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }
};

RealCapturer realCapturer;
Capturer* current = &realCapturer;

} // namespace

Capturer& CurrentCapturer() { return *current; }
void SetCapturer(Capturer* capturer) { current = capturer ? capturer : &realCapturer; }

} // namespace platform
