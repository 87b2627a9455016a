#pragma once
#include <QString>

namespace platform {

// The program's own folder: the folder of its executable, unless a test set
// another. "res/..." paths and the working folder of every child resolve
// against it.
QString ProgramDir();
void SetProgramDir(const QString& dir); // empty restores the default
// ProgramDir() + "/" + relative, for "res/..." paths.
QString ProgramPath(const QString& relative);

} // namespace platform
