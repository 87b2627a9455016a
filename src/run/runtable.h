#pragma once
// The notation of the tables of runs. A row's arguments are written as one
// template text, arguments separated by blanks outside double quotes, as the
// tables of runs read:
//
//   "a {RepPrefix}+lzma:a1:{LzmaDict} {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}"
//
// A piece in braces is a named value: {Name} or {Name:param}. {ExtTrialArchive}
// and {MethodListFile} without a param name the row's own tag. A value that is
// a list ({CommonArcSwitches}: six arguments; {SizeSwitches}: none to three)
// must stand alone as an argument; an empty list gives no argument.
// A double-quote character is part of the argument it stands in
// ({RepPrefix}+kanzi23:"b 5m -e TPAQX -t None" is one argument, quotes kept).
// A named value that is empty leaves an empty argument, which the launcher
// drops.
#include <QString>
#include <QStringList>
#include <string_view>

namespace shared {

// The dictionary and LZP stages that head the text methods' chains ({DictLzpHead}
// in the run tables): a 128 MB dictionary of up to 8192 words, then LZP over
// 256 MB.
inline constexpr std::string_view DictLzpHead = "dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb";

// A text of a table (tag, caption, file suffix, extension) as a QString.
inline QString Text(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// What happens after a trial run (see TrialMeasure).
enum class Measure {
    IfZero,       // TrialMeasure of the row's tag
    IfZeroMinOne, // only when the archive has at least 1 byte
    None,         // the trial collection measures it later
};

// A condition evaluated just before the run would start; nullptr = always.
using Gate = bool (*)();

struct TrialRun {
    std::string_view caption; // the trial text; a template like "6 / {TrialTotal}"
    std::string_view tag;     // the MethodTag whose archive and slot it fills
    std::string_view args;    // argument template
    Gate gate;
    Measure measure;
    int pauseMs = 100; // pause after measuring (only when it ran)
};

// A question about a row's run besides its gate (its tag won a group of the
// item, its box is ticked); nullptr = none.
using RunTest = bool (*)(const TrialRun&);

// Named values. Returns false when the name is unknown; a list value may give
// several texts. Implemented beside the shared state (values.cpp).
bool LookupValue(std::string_view name, std::string_view param, std::string_view rowTag, QStringList* out);

// Expands an argument template into the argument list. An unknown name, an
// unclosed brace or a list value glued to text is a bug in a table: it
// throws std::logic_error, which ends the worker.
QStringList ExpandArgs(std::string_view templ, std::string_view rowTag = {});
// Expands a caption template into one text.
QString ExpandText(std::string_view templ, std::string_view rowTag = {});
// Every {Name} of a template, for the tests that walk whole tables.
QStringList TemplateNames(std::string_view templ);

} // namespace shared
