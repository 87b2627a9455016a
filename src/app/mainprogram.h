#pragma once

// Sets the application title, creates the main window (its FormCreate runs
// before it is shown) and the hidden "Update" window, and runs the message
// loop until the main window closes.
int MainProgram(int argc, char** argv);
