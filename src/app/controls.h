#pragma once
// The main window's controls by designer name, each read and write carried
// out on the window thread; the window's options and progress
// (app/windowseams.h) go through here.
#include <QString>

class QWidget;

namespace app {

// The main window whose children carry the designer names as object names.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

bool Checked(const char* name);      // QCheckBox
int SpinValue(const char* name);     // QSpinBox
double FloatValue(const char* name); // QDoubleSpinBox
int ComboIndex(const char* name);    // QComboBox
QString Caption(const char* name);   // QLabel, QAbstractButton
void SetCaption(const char* name, const QString& text);

// ListBox1's lines.
int ListCount();
QString ListLine(int index);
void SetListLine(int index, const QString& text);

} // namespace app
