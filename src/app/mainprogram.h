#pragma once
#include <QString>
#include <QStringList>

// Sets the application title, creates the main window (its FormCreate runs
// before it is shown) and the hidden "Update" window, and runs the message
// loop until the main window closes.
int MainProgram(int argc, char** argv);

// The paths given on the command line (a file manager's "Open with"), as the
// queue takes them: absolute against the working folder dir, cleaned; the
// first argument (the program) is not one.
QStringList CommandLinePaths(const QStringList& arguments, const QString& dir);
