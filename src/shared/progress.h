#pragma once
// What the worker shows while it runs, by purpose. The window puts it into
// its labels and queue list (app/windowseams.h); a front end without a window
// may print it or keep it.
#include <QString>

namespace shared {

class Progress {
public:
    virtual ~Progress() = default;
    // The item being worked on: its file name.
    virtual void ItemName(const QString& name) = 0;
    // The step of the item ("Extract...", "Test - 2 / 5", "Finish").
    virtual void Step(const QString& text) = 0;
    // The trial within the step ("LZMA - 1/3", "1/1").
    virtual void Trial(const QString& text) = 0;
    // The time since "Start!" (" (time - 12s)", or the clock at the end).
    virtual void Elapsed(const QString& text) = 0;
    // Queue lines still to go.
    virtual void ItemsLeft(int count) = 0;
    // The run's state ("Finished").
    virtual void Status(const QString& text) = 0;
    // Files made smaller: all-time and since "Start!".
    virtual void OptimizedFiles(qint64 total, qint64 session) = 0;
    // Megabytes saved: the item ("0,123 (5%)"), since "Start!", all-time.
    virtual void SavedSpace(const QString& item, const QString& session, const QString& total) = 0;
    // The caption of the start button, put back when the run ends.
    virtual void StartCaption(const QString& text) = 0;
    // Queue line index shows text (the path, then " - Running..." ...).
    virtual void Line(int index, const QString& text) = 0;
    // The whole queue is done (the window's "Done!" box).
    virtual void QueueDone(const QString& text) = 0;
    // An archiver run begins (its gate was open) and has ended, stopped or
    // not; the step and trial shown last are the run's. Captions of rows
    // whose gates stay shut come without these. Nothing by default.
    virtual void RunStarted() {}
    virtual void RunEnded() {}
};

} // namespace shared
