#include "run/runtable.h"

#include "run/sizeswitches.h"
#include "shared/seams.h"
#include "shared/settingwords.h"
#include "shared/state.h"

#include <functional>
#include <string_view>

namespace shared {
namespace {

// What a value function gets: the param after the colon ({Name:param}) and
// the tag of the row being expanded.
struct ValueContext {
    std::string_view param;
    std::string_view rowTag;
};

using ValueFn = QStringList (*)(const ValueContext&);

QStringList One(const QString& text) { return {text}; }

QString ThreadWord()
{
    return shared::RunOptions().On(shared::Switch::SingleThread) ? QStringLiteral("-mt1")
                                                                 : QStringLiteral("-mt2");
}

QString GrzipThreadsText()
{
    return QString::number(shared::RunOptions().Count(shared::Number::GrzipThreads));
}

// The tag a per-tag value names: its param, or else the row's own tag.
int TagOf(const ValueContext& c) { return TagIndex(c.param.empty() ? c.rowTag : c.param); }

struct ValueRow {
    std::string_view name;
    ValueFn fn;
};

// Every named value of the run tables. Switch words read their controls at
// the moment a run is built.
// clang-format off
constexpr ValueRow kValues[] = {
    // method heads, rebuilt per item
    {"RepPrefix",            [](const ValueContext&) { return One(ThisItem().repPrefix); }},
    {"RepL8192Prefix",       [](const ValueContext&) { return One(ThisItem().repL8192Prefix); }},
    {"RepTail",              [](const ValueContext&) { return One(ThisItem().repTail); }},
    {"PrecompRepPrefix",     [](const ValueContext&) { return One(ThisItem().precompRepPrefix); }},
    {"DictLzpHead",          [](const ValueContext&) { return One(QString::fromLatin1(DictLzpHead)); }},
    // switches shared by most packing runs
    {"CommonArcSwitches",    [](const ValueContext&) {
         return QStringList{"-r", "-t", "-ep1", "-di"} + MemoryLimitSwitches();
     }},
    {"ThreadSwitch",         [](const ValueContext&) { return One(ThreadWord()); }},
    {"GrzipThreadSwitch",    [](const ValueContext&) {
         return One(shared::RunOptions().On(shared::Switch::SingleThread) ? QStringLiteral("-mt1") : "-mt" + GrzipThreadsText());
     }},
    {"GrzipThreads",         [](const ValueContext&) { return One(GrzipThreadsText()); }},
    {"ZpaqThreads",          [](const ValueContext&) { return One(QString::number(shared::RunOptions().Count(shared::Number::ZpaqThreads))); }},
    // the thread switch, left out while LZMA may take more threads
    {"LzmaThreadSwitch",     [](const ValueContext&) {
         return shared::RunOptions().On(shared::Switch::ManyLzmaThreads) ? QStringList{} : One(ThreadWord());
     }},
    // the "-mc:" switches of the item's size: {SizeSwitches}, {SizeSwitches:second}
    {"SizeSwitches",         [](const ValueContext& c) { return SizeSwitches(c.param == "second" ? SizeForm::Second : SizeForm::First); }},
    {"SevenZipThreadSwitch", [](const ValueContext&) {
         return One(shared::RunOptions().On(shared::Switch::SingleThread) ? QStringLiteral("-mmt1") : QStringLiteral("-mmt2"));
     }},
    // setting words
    {"LzmaDict",             [](const ValueContext&) { return One(Words().lzmaDict); }},
    {"LzmaWordSize",         [](const ValueContext&) { return One(Words().lzmaWordSize); }},
    {"PpmdMem",              [](const ValueContext&) { return One(Words().ppmdMem); }},
    {"PpmdOrder",            [](const ValueContext&) { return One(Words().ppmdOrder); }},
    {"MemLimitCompress",     [](const ValueContext&) { return One(QString::number(Words().memLimitCompressMb)); }},
    {"MemLimitDecompress",   [](const ValueContext&) { return One(QString::number(Words().memLimitDecompressMb)); }},
    {"RepDictMb",            [](const ValueContext&) { return One(Words().repDictMb); }},
    // the item's files
    {"TempBaseName",         [](const ValueContext&) { return One(ThisItem().tempBaseName); }},
    {"ExtractDir",           [](const ValueContext&) { return One(ThisItem().extractDir); }},
    {"AbsExtractDir",        [](const ValueContext&) { return One(ThisItem().absExtractDir); }},
    {"AbsExtractDirMask",    [](const ValueContext&) { return One(ThisItem().absExtractDirMask); }},
    {"CurrentItemPath",      [](const ValueContext&) { return One(ThisItem().currentItemPath); }},
    {"TrialArchive",         [](const ValueContext&) { return One(ThisItem().trialArchive); }},
    {"MasterListFile",       [](const ValueContext&) { return One(ThisItem().masterListFile); }},
    {"GroupListFile",        [](const ValueContext&) { return One(ThisGroup().groupListFile); }},
    {"ExeGroupListFile",     [](const ValueContext&) { return One(ThisItem().exeGroupListFile); }},
    {"GroupIndex",           [](const ValueContext&) { return One(QString::number(ThisGroup().groupIndex)); }},
    {"GroupCount",           [](const ValueContext&) { return One(QString::number(ThisItem().groupCount)); }},
    // per-tag names: {ExtTrialArchive} is the row's own, {ExtTrialArchive:rep} another's
    {"ExtTrialArchive",      [](const ValueContext& c) { return One(ThisGroup().extTrialArchive.at(size_t(TagOf(c)))); }},
    {"MethodListFile",       [](const ValueContext& c) { return One(ThisItem().methodListFile.at(size_t(TagOf(c)))); }},
    // caption denominators
    {"TrialTotal",           [](const ValueContext&) { return One(QString::number(ThisLevel().trialTotal)); }},
    {"ExeTrialTotal",        [](const ValueContext&) { return One(QString::number(ThisLevel().exeTrialTotal)); }},
    // values chosen or tuned during the item
    {"ExeFilter",            [](const ValueContext&) { return One(ThisItem().exeFilter); }},
    {"LzmaBestWordSize",     [](const ValueContext&) { return One(ThisItem().lzmaBestWordSize); }},
    {"LzmaMatchCycles",      [](const ValueContext&) { return One(ThisItem().lzmaMatchCycles); }},
    {"Lz2BestWordSize",      [](const ValueContext&) { return One(ThisItem().lz2BestWordSize); }},
    {"Lz02BestWordSize",     [](const ValueContext&) { return One(ThisItem().lz02BestWordSize); }},
    // the delta stage of the tuned lzma, lz2 and lz02 finals: "+delta" or nothing
    {"LzmaDelta",            [](const ValueContext&) { return One(ThisItem().lzmaDeltaOn ? QStringLiteral("+delta") : QString()); }},
    {"Lz2Delta",             [](const ValueContext&) { return One(ThisItem().lz2DeltaOn ? QStringLiteral("+delta") : QString()); }},
    {"Lz02Delta",            [](const ValueContext&) { return One(ThisItem().lz02DeltaOn ? QStringLiteral("+delta") : QString()); }},
};
// clang-format on

bool NeedsTag(std::string_view name) { return name == "ExtTrialArchive" || name == "MethodListFile"; }

} // namespace

bool LookupValue(std::string_view name, std::string_view param, std::string_view rowTag, QStringList* out)
{
    for (const ValueRow& row : kValues) {
        if (row.name != name)
            continue;
        const ValueContext context{param, rowTag};
        if (NeedsTag(name) && TagOf(context) < 0)
            return false; // no such tag: a bug in the table
        *out = row.fn(context);
        return true;
    }
    return false;
}

} // namespace shared
