#pragma once
#include <QStringList>

class TForm2;

// Sets the application title, creates the main window (its FormCreate runs
// before it is shown) and the hidden "Update" window, and runs the message
// loop until the main window closes.
int MainProgram(int argc, char** argv);

// Shows the main window and queues the paths of the program's command line
// (arguments[0] is the program; Qt's own options are gone already) as a drop
// of them would, in their order: what a file manager's "Open with" passes,
// file names (made absolute against the current folder) or file:// URLs.
void ShowAndQueue(TForm2* form, const QStringList& arguments);
