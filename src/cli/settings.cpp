/*
 * Turns the command's arguments into Settings, starting from the window's designed values, and
 * builds the help text from the same presets and ranges. ParseArguments walks the arguments once.
 * Plain words, and every argument after "--", become paths. Switches set booleans. Value options
 * take "--name=value" or the next argument. The first fault returns a Usage result with a one-line
 * reason, and later arguments are not read. Paths are made absolute only after every option has
 * passed. The help text and the --level error both use LevelWords and PresetOfLevelWord, so the
 * words shown are the words read.
 */
#include "cli/settings.h"

#include "shared/designed.h"
#include "shared/presets.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <span>
#include <string_view>

namespace cli {
namespace {

// Gives nullopt for any text toInt rejects, such as "" or "12MB" or a number beyond int, so a bad
// value is never taken as 0.
std::optional<int> NumberOf(const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return n;
}

// A range with min 1 and max 8 reads "1 to 8"; the help text and the range errors both use this
// form.
QString RangeText(const shared::StartRange& range)
{
    return QStringLiteral("%1 to %2").arg(range.min).arg(range.max);
}

} // namespace

Settings DesignedSettings()
{
    // quiet, json, stats and paths keep the struct's defaults; replace is the opposite of the
    // KeepInput switch.
    Settings s;
    s.preset = shared::DesignedStart.presetItem;
    s.tasks = shared::DesignedStart.taskCount;
    s.replace = !shared::DesignedOn(shared::Switch::KeepInput);
    s.unpackOnly = shared::DesignedOn(shared::Switch::UnpackOnly);
    s.memCompressMb = shared::DesignedStart.memLimitCompressMb;
    s.memDecompressMb = shared::DesignedStart.memLimitDecompressMb;
    return s;
}

QStringList LevelWords()
{
    // Only presets with no column give a word, in the order Presets() lists them.
    QStringList words;
    for (const shared::Preset& preset : shared::Presets())
        if (preset.column == shared::NoColumn)
            words << shared::LevelWord(preset.level);
    return words;
}

int PresetOfLevelWord(const QString& word) { return shared::FreeArcPresetOf(word); }

Parsed ParseArguments(const QStringList& args)
{
    Parsed parsed;
    Settings& s = parsed.settings;
    s = DesignedSettings();
    // Callers return this copy at once, so the first fault ends the parse.
    auto usage = [&](const QString& reason) {
        parsed.kind = Parsed::Kind::Usage;
        parsed.error = reason;
        return parsed;
    };
    bool levelGiven = false, presetGiven = false, optionsEnd = false;
    QStringList paths;
    const int presetCount = int(shared::Presets().size());

    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A lone "-" is a path, not an option. After "--" even "--help" is a path.
        if (optionsEnd || !arg.startsWith('-') || arg == QLatin1String("-")) {
            paths << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        QString name = arg, value;
        bool inlineValue = false;
        // Only long options split at '='. "-h=x" keeps its whole text as the name and ends as an
        // unknown option.
        if (const qsizetype eq = arg.indexOf('='); arg.startsWith(QLatin1String("--")) && eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            inlineValue = true;
        }
        // A switch given a value, such as "--json=1", is a usage error rather than being quietly
        // turned on.
        auto flag = [&](bool& target) {
            if (inlineValue)
                return false;
            target = true;
            return true;
        };
        // Help wins only if it comes first. "--help --bogus" prints help; "--bogus --help" stops
        // at the unknown option.
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            if (inlineValue)
                return usage(QStringLiteral("%1 takes no value").arg(name));
            parsed.kind = Parsed::Kind::Help;
            return parsed;
        }
        if (name == QLatin1String("--replace") || name == QLatin1String("--unpack-only") ||
            name == QLatin1String("--quiet") || name == QLatin1String("--json") ||
            name == QLatin1String("--stats")) {
            bool& target = name == QLatin1String("--replace")       ? s.replace
                           : name == QLatin1String("--unpack-only") ? s.unpackOnly
                           : name == QLatin1String("--quiet")       ? s.quiet
                           : name == QLatin1String("--json")        ? s.json
                                                                    : s.stats;
            if (!flag(target))
                return usage(QStringLiteral("%1 takes no value").arg(name));
            continue;
        }
        // Every name not matched above or here is unknown, including short forms other than -h.
        const bool takesValue = name == QLatin1String("--level") || name == QLatin1String("--preset") ||
                                name == QLatin1String("--tasks") || name == QLatin1String("--lc") ||
                                name == QLatin1String("--ld");
        if (!takesValue)
            return usage(QStringLiteral("unknown option %1").arg(name));
        // A separate value is taken even when it starts with '-'. "--tasks -3" reads -3, which
        // then fails the range check.
        if (!inlineValue) {
            if (i + 1 >= args.size())
                return usage(QStringLiteral("%1 needs a value").arg(name));
            value = args[++i];
        }
        if (name == QLatin1String("--level")) {
            // --level and --preset exclude each other and count once each, so "--level x --level
            // y" is a usage error.
            if (presetGiven || levelGiven)
                return usage(QStringLiteral("give one --level or one --preset"));
            levelGiven = true;
            s.preset = PresetOfLevelWord(value);
            // PresetOfLevelWord gives -1 for a word that no preset has.
            if (s.preset < 0)
                return usage(QStringLiteral("unknown level \"%1\" (one of %2)")
                                 .arg(value, LevelWords().join(QStringLiteral(", "))));
            continue;
        }
        const std::optional<int> number = NumberOf(value);
        if (name == QLatin1String("--preset")) {
            if (presetGiven || levelGiven)
                return usage(QStringLiteral("give one --level or one --preset"));
            presetGiven = true;
            // Valid presets run from 0 to presetCount - 1, the indexes of Presets().
            if (!number || *number < 0 || *number >= presetCount)
                return usage(QStringLiteral("--preset needs a number from 0 to %1, not \"%2\"")
                                 .arg(presetCount - 1)
                                 .arg(value));
            s.preset = *number;
            continue;
        }
        // --lc and --ld share one range; only --tasks has its own.
        const shared::StartRange& range =
            name == QLatin1String("--tasks") ? shared::TaskCountRange : shared::MemLimitRange;
        if (!number || *number < range.min || *number > range.max)
            return usage(QStringLiteral("%1 needs a whole number from %2, not \"%3\"")
                             .arg(name, RangeText(range), value));
        // Only --tasks, --lc and --ld reach this point, so the last choice can only be --ld.
        int& target = name == QLatin1String("--tasks") ? s.tasks
                      : name == QLatin1String("--lc")  ? s.memCompressMb
                                                       : s.memDecompressMb;
        target = *number;
    }
    // Checked after every option, so an option fault is reported before a missing PATH. An empty
    // argument does not start with '-', so it lands in paths and is refused below.
    if (paths.isEmpty())
        return usage(QStringLiteral("no PATH given"));
    for (const QString& path : paths) {
        if (path.isEmpty())
            return usage(QStringLiteral("an empty PATH"));
        // Made absolute against the current folder, with "." and ".." removed. Whether the path
        // exists is left to the run.
        s.paths << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }
    parsed.kind = Parsed::Kind::Run;
    return parsed;
}

QString HelpText()
{
    // The defaults shown come from DesignedSettings, the same values the parser starts from.
    const Settings d = DesignedSettings();
    const std::span<const shared::Preset> presets = shared::Presets();
    QString text;
    text += QStringLiteral("Usage: zembrick-cli [OPTION]... PATH...\n"
                           "Makes each archive, folder or file smaller: unpacks it, tries many compression\n"
                           "methods per group of files and packs the smallest into one new archive beside\n"
                           "it, as the window does with the same level.\n"
                           "\n"
                           "Options (the defaults are the window's as it starts):\n");
    text += QStringLiteral("  --level WORD    a \"(freearc)\" level: %1\n")
                .arg(LevelWords().join(QStringLiteral(", ")));
    text +=
        QStringLiteral("  --preset N      an item of the window's level list (default %1):\n").arg(d.preset);
    // An item is tagged with the word --level reads as that very item; the
    // "(external)" ones have none (their level word names a "(freearc)" item).
    for (int i = 0; i < int(presets.size()); ++i) {
        const QString word = shared::LevelWord(presets[i].level);
        const QString tag = PresetOfLevelWord(word) == i ? QStringLiteral(" [%1]").arg(word) : QString();
        // The index is right-aligned in two characters, so items 0 to 99 line up.
        text += QStringLiteral("                    %1  %2%3\n")
                    .arg(i, 2)
                    .arg(QString::fromLatin1(presets[i].item), tag);
    }
    text += QStringLiteral("  --tasks N       trial runs of an item at once, %1 (default %2)\n")
                .arg(RangeText(shared::TaskCountRange))
                .arg(d.tasks);
    text += QStringLiteral("  --replace       put NAME.arc in the input's place (default: keep the input,\n"
                           "                  write NAME_optimized.arc beside it)\n");
    text +=
        QStringLiteral("  --unpack-only   only unpack each archive into PATH_ext beside it (default off)\n");
    text += QStringLiteral("  --lc MB         memory limit for packing in MiB, %1 (default %2)\n")
                .arg(RangeText(shared::MemLimitRange))
                .arg(d.memCompressMb);
    text += QStringLiteral("  --ld MB         memory limit for unpacking in MiB, %1 (default %2)\n")
                .arg(RangeText(shared::MemLimitRange))
                .arg(d.memDecompressMb);
    text +=
        QStringLiteral("  --quiet         print only errors on standard error (default off)\n"
                       "  --json          print one JSON object per item on standard output (default off)\n"
                       "  --stats         add to the window's statistics of saved space (default off)\n"
                       "  -h, --help      print this help\n"
                       "\n"
                       "Exit status: 0 when every item got a result or was kept as it was, 1 when any\n"
                       "item failed, 2 on a usage error, 128 + the signal number when stopped by\n"
                       "Ctrl-C (SIGINT), SIGTERM or SIGHUP; a stopped item leaves its input as it was.\n");
    return text;
}

} // namespace cli
