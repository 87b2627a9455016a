#pragma once
#include <QString>

namespace platform {

// The program's own folder, where its shipped files lie ("res/arc",
// "res/7z", the pictures): the folder of its executable when res/ lies
// beside it, else the installed one (PREFIX/lib/zembrick beside PREFIX/bin),
// unless a test set another. Nothing is written there unless it is also the
// work folder.
QString ProgramDir();
void SetProgramDir(const QString& dir); // empty restores the default
// ProgramDir() + "/" + relative, for the shipped "res/..." files.
QString ProgramPath(const QString& relative);

// The folder the work names of the runs ("res/~tmp_...": list files, trial
// archives, the chunk cache, work folders) resolve against, and the working
// folder of every child. It is the program's folder while its res/ may be
// written; else a folder of this user's, with a res/ of its own:
// $XDG_CACHE_HOME/zembrick (~/.cache/zembrick), or when that cannot be used
// $TMPDIR/zembrick-UID. Each of these and its res/ is made with mode 0700
// and used only when it is a real folder (not a link) owned by this user,
// whose mode is then put right. "" when none can be used (WorkDirError()
// says why).
QString WorkDir();
// WorkDir() + "/" + relative, for the work names.
QString WorkPath(const QString& relative);
// Why WorkDir() is "" (one line), else "".
QString WorkDirError();

// A file the program keeps between runs (the all-time statistics, the day of
// a "Later" answer), named as it lies in the program's folder ("res/size.txt"):
// there while the program's res/ may be written; else in the user's config
// folder $XDG_CONFIG_HOME/zembrick (~/.config/zembrick, made and checked as
// the work folder is) without the "res/", or in the work folder when there
// is no config folder.
QString KeptPath(const QString& relative);

// A file the program may fetch in place of a shipped one (the announcement,
// the version text): the fetched copy in the work folder when there is one,
// else the shipped one. Inside a program folder that may be written the two
// are one file.
QString FetchedPath(const QString& relative);

// The checks behind the folders above, on one folder: made with mode 0700
// when missing (its parent must exist), then opened without following a
// link; true when it is a folder owned by this user, whose group and other
// permission bits are then cleared. Else false with the reason in *error.
bool MakePrivateFolder(const QString& path, QString* error);

} // namespace platform
