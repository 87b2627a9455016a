#pragma once
#include <QString>
#include <QStringList>

class TForm2;

// Sets the application title, creates the main window (its FormCreate runs
// before it is shown) and the hidden "Update" window, and runs the message
// loop until the main window closes.
int MainProgram(int argc, char** argv);

// The paths given on the command line (a file manager's "Open with"), as the
// queue takes them, in their order: file names made absolute against the
// working folder dir and cleaned, or file:// URLs; the first argument (the
// program) is not one, and Qt's own options are gone already.
QStringList CommandLinePaths(const QStringList& arguments, const QString& dir);
// Shows the main window and queues the command line's paths as a drop of
// them would.
void ShowAndQueue(TForm2* form, const QStringList& arguments);
