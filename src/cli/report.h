#pragma once
// What the command shows of a run: the progress of each item on standard
// error, a final line per item, and with --json one object per item on
// standard output; and the exit status of the whole run.
#include <QList>
#include <QMutex>
#include <QString>

#include <cstdio>
#include <functional>

namespace cli {

enum class Outcome {
    Optimized, // a smaller archive is the result
    Kept,      // no smaller archive: the input stays as it was
    Unpacked,  // unpacking-only mode: unpacked beside the input
    Failed,    // no result; reason says why
    Stopped,   // stopped by a signal; the input stays as it was
};
const char* OutcomeWord(Outcome outcome);

struct ItemReport {
    QString input;
    QString result;         // the new archive or the unpacked folder; empty: none
    QString copy;           // a kept input's unchanged copy under the result name
    qint64 inputSize = 0;   // bytes (a folder: its files')
    qint64 resultSize = -1; // bytes; -1 without a result
    double seconds = 0;
    Outcome outcome = Outcome::Failed;
    QString reason; // why there is no result
    QString note;   // where the result went when its first name was taken; empty: none
};

// What the road of one item left behind, read by the command after it.
struct ItemFacts {
    QString input;
    bool existed = true;       // the path was there when the item began
    bool folder = false;       // the item is a folder
    bool unpackOnly = false;   // unpacking-only mode
    bool archive = true;       // unpacking-only: a kind of archive it unpacks
    bool unpacked = true;      // the item's files reached the work folder (unpacking-only: PATH_ext made)
    bool stopped = false;      // the run was stopped during the item
    qint64 originalSize = 0;   // bytes of the input
    qint64 newSize = 0;        // bytes of the new archive before it was placed; 0: none
    qint64 resultSize = 0;     // bytes of what stands for the input after it (originalSize: the input)
    QString resultPath;        // where the new archive goes (unpacking-only: PATH_ext)
    bool resultPlaced = false; // the new archive stands at resultPath
    QString copy;              // an unchanged copy made under the result name; empty: none
    QString leftInRes;         // the new archive left under its temporary name; empty: none
    QString failure;           // why the road gave the item no result, in its words; empty: it did not fail
    QString note;              // the result's first name was taken: what the item's line says of it
    double seconds = 0;
};
ItemReport Classify(const ItemFacts& facts);

// 0 when every item got a result or was kept, 1 when any failed, 128 + the
// signal number when the run was stopped by one (stopSignal 0: it was not).
int ExitStatus(const QList<ItemReport>& reports, int stopSignal);

// The JSON object of one item, on one line without its line end.
QByteArray JsonLine(const ItemReport& report);
// The final line of one item on standard error, without its line end.
QString FinalLine(int index, int count, const ItemReport& report);

// What the command shows while items run. With standard error on a terminal
// one live line there is rewritten in place: the item, the step and the
// caption of the archiver run in progress, how many of the item's runs are
// done, and the time; it moves every second (Tick). Without one, a log on
// standard error: a line per step in which a run starts, none per trial; and
// with standard output on a terminal (not with --json) the live line goes
// there. Captions of rows whose gates stay shut, and so start no run, show
// nowhere. Safe to call from the worker's thread and the main thread at once.
class Printer {
public:
    struct Mode {
        bool quiet = false;
        bool json = false;
        bool terminal = false;    // standard error is a terminal: the live line there, no log
        bool outTerminal = false; // standard output is a terminal
        // The live line's terminal width in characters (0: not known); the
        // line is cut to fit, so that it never wraps.
        std::function<int()> columns;
    };
    // err and out are standard error and output in the program; clockMs gives
    // the milliseconds since any fixed moment.
    Printer(Mode mode, std::FILE* err, std::FILE* out, std::function<qint64()> clockMs);

    void ItemStarted(int index, int count, const QString& path);
    // The step of the item ("Extract...", "Test - 2 / 5") and the trial
    // within it ("6 / 27"), as the road offers them: they are the run's once
    // a run starts.
    void Step(const QString& text);
    void Trial(const QString& text);
    // An archiver run of the item starts, and has ended.
    void RunStarted();
    void RunEnded();
    // Brings the live line up to date (its time, and a step that has stood
    // a while without a run).
    void Tick();
    // Seconds since ItemStarted.
    double ItemSeconds() const;
    void ItemFinished(const ItemReport& report);
    // A message that is no item's (shown with --quiet too).
    void Error(const QString& text);

private:
    void Status();
    void ClearStatus();
    void Write(std::FILE* to, const QByteArray& bytes);

    Mode mode_;
    std::FILE* err_;
    std::FILE* out_;
    std::FILE* live_ = nullptr; // where the live line goes; null: nowhere
    bool log_ = false;          // a line per step on standard error
    std::function<qint64()> clockMs_;
    int index_ = 0, count_ = 0;
    QString name_;
    QString step_, trial_;       // as offered last
    qint64 offeredMs_ = 0;       // when step_ or trial_ last changed
    QString runStep_, runTrial_; // of the run in progress, or of the last one
    QString loggedStep_;         // the step of the last log line
    bool running_ = false;
    int runsStarted_ = 0, runsDone_ = 0;
    qint64 itemStartMs_ = 0;
    bool itemActive_ = false;
    bool statusShown_ = false;
    mutable QMutex mutex_;
};

} // namespace cli
