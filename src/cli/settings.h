#pragma once
// The command line of zembrick-cli and what it sets: the level preset, the
// run options and the paths, with the window's designed values as defaults
// (shared/designed.h).
#include <QString>
#include <QStringList>

namespace cli {

struct Settings {
    int preset = -1;         // the level list's item; DesignedSettings() sets the window's
    int tasks = 1;           // trial runs side by side
    bool replace = false;    // the input not kept: NAME.arc takes the input's place
    bool unpackOnly = false; // archives only unpacked
    int memCompressMb = 0;   // the archiver's memory limit to pack, megabytes
    int memDecompressMb = 0; // and to unpack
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

} // namespace cli
