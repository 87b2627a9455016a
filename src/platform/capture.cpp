#include "platform/capture.h"

#include "platform/launcher.h"
#include "platform/programdir.h"

#include <QProcess>

#include <atomic>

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
        process.setWorkingDirectory(WorkDir());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // The launcher's children's variables too: the test of an item's
        // archive reads the cache its packing runs left (ARC_CACHE_DIR).
        if (const std::vector<QByteArray> entries = ChildEnvironmentEntries(); !entries.empty()) {
            QProcessEnvironment env;
            for (const QByteArray& entry : entries)
                if (const qsizetype eq = entry.indexOf('='); eq > 0)
                    env.insert(QString::fromLocal8Bit(entry.left(eq)),
                               QString::fromLocal8Bit(entry.mid(eq + 1)));
            process.setProcessEnvironment(env);
        }
        QString path = program.startsWith('/') ? program : ProgramPath(program);
        if (stopped_)
            return -1;
        process.start(path, argv, QIODevice::ReadOnly);
        if (!process.waitForStarted(-1))
            return -1;
        // Wait in short steps so a stop from the window is seen; the kill is
        // made from this thread, which owns the process.
        while (!process.waitForFinished(100)) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (stopped_) {
                process.kill();
                process.waitForFinished(-1);
                return -1;
            }
        }
        if (output)
            *output = process.readAllStandardOutput();
        if (process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }
    void StopCurrent() override { stopped_ = true; }
    void ClearStop() override { stopped_ = false; }

private:
    std::atomic<bool> stopped_{false};
};

RealCapturer realCapturer;
Capturer* current = &realCapturer;

} // namespace

Capturer& CurrentCapturer() { return *current; }
void SetCapturer(Capturer* capturer) { current = capturer ? capturer : &realCapturer; }

} // namespace platform
