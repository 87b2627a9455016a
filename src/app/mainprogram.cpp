#include "app/mainprogram.h"

#include <QApplication>
#include <QMainWindow>

int MainProgram(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zembrick 1.03");
    QMainWindow window;
    window.setObjectName("Form2");
    window.setWindowTitle("Zembrick 1.03");
    window.show();
    return app.exec();
}
