#pragma once
// The worker's and the routines' one way to the main window's controls: by
// designer name, each read and write carried out on the window thread.
#include <QString>

class QWidget;

namespace shared {

// The main window whose children carry the designer names as object names.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

bool Checked(const char* name);      // QCheckBox
int SpinValue(const char* name);     // QSpinBox
double FloatValue(const char* name); // QDoubleSpinBox
int ComboIndex(const char* name);    // QComboBox
QString Caption(const char* name);   // QLabel, QAbstractButton
void SetCaption(const char* name, const QString& text);

// CompressionLevel as it is now: the window may rewrite it during a run (the
// preset box), so the worker and the routines read it on the window thread.
QString LevelWord();

// ListBox1's lines.
int ListCount();
QString ListLine(int index);
void SetListLine(int index, const QString& text);

} // namespace shared
