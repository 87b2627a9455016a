#pragma once
// The command line of zembrick-cli and what it sets: the level preset, the
// run options and the paths, with the window's designed values as defaults.
#include <QMap>
#include <QString>
#include <QStringList>

namespace cli {

struct Settings {
    int preset = -1;         // ComboBox5 item; DesignedSettings() sets the window's
    int tasks = 1;           // SpinEdit1
    bool replace = false;    // CheckBox3 unticked: NAME.arc takes the input's place
    bool unpackOnly = false; // CheckBox14
    int memCompressMb = 0;   // SpinEdit2
    int memDecompressMb = 0; // SpinEdit3
    bool quiet = false;      // standard error: errors only
    bool json = false;       // standard output: one JSON object per item
    bool stats = false;      // add to the window's all-time statistics
    QStringList paths;       // absolute, in the given order
};

// The settings of a command line without options: the window as it starts.
Settings DesignedSettings();

struct Parsed {
    enum class Kind { Run, Help, Usage };
    Kind kind = Kind::Usage;
    Settings settings;
    QString error; // Usage: one line, without the program's name
};

// args without the program's name. Paths are made absolute against the
// current folder; whether they exist is the run's matter, not the parser's.
Parsed ParseArguments(const QStringList& args);
QString HelpText();

// The level word of every "(freearc)" preset item, and the item of a word
// (-1 for a word no item has).
QStringList LevelWords();
int PresetOfLevelWord(const QString& word);

// Every check box, spin edit and float spin edit of the window by designer
// name, with the value it holds after start-up and a pick of preset item
// (check boxes 1/0). The rules the window runs when a box changes are
// applied as it applies them.
QMap<QString, double> ControlValues(int preset);

} // namespace cli
