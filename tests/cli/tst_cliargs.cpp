// The command line of zembrick-cli: what each option sets, the usage errors,
// and the defaults and preset values, compared with the real window's.
#include "cli/settings.h"
#include "cli/start.h"

#include "app/controlnames.h"
#include "app/form2.h"
#include "app/layout.h"
#include "app/queue.h"
#include "app/update.h"
#include "app/windowseams.h"
#include "fakedesktop.h"
#include "shared/settingwords.h"
#include "shared/state.h"
#include "testsupport.h"
#include "worker/mythread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

#include <memory>

using cli::Parsed;

namespace {

// The shipped pictures the window shows once something is dropped.
bool CopyPictures(const testsupport::ProgramFolder& folder)
{
    // Only pictures still missing from the folder are copied, so files already there are kept.
    for (const char* name : {"reke.png", "rek.png", "reke.txt", "rek.txt"})
        if (!QFile::exists(folder.res(name)))
            QFile::copy(testsupport::BuiltProgramDir() + "/res/" + name, folder.res(name));
    // The result is always true; it only initialises the `pictures` member, which makes the copy
    // run before the forms below are built.
    return true;
}

// The window as the program creates it, offscreen, in a private folder.
struct Window {
    // Members are built in declaration order (folder, desktop, pictures, form2, form3) and
    // destroyed in reverse, so both forms are gone before the desktop and the folder.
    testsupport::ProgramFolder folder;
    testsupport::FakeDesktop desktop;
    bool pictures = CopyPictures(folder);
    std::unique_ptr<TForm2> form2 = std::make_unique<TForm2>();
    std::unique_ptr<TForm3> form3 = std::make_unique<TForm3>();
};

// The setting words and switches a worker finds when it starts.
QStringList StartWords()
{
    using namespace shared;
    // The order of this list is part of what is compared, so reordering it here changes every
    // comparison that uses it; the nine level switches are joined by blanks into the last item, so
    // one QCOMPARE covers them all.
    return {LevelWord(Words().level),
            Words().lzmaDict,
            Words().lzmaWordSize,
            Words().ppmdMem,
            Words().ppmdOrder,
            QString::number(Words().memLimitCompressMb),
            QString::number(Words().memLimitDecompressMb),
            Words().repDictMb,
            QString::number(Words().taskCount),
            QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                .arg(ThisLevel().normalOrHigher)
                .arg(ThisLevel().goodOrHigher)
                .arg(ThisLevel().solid1)
                .arg(ThisLevel().solid2)
                .arg(ThisLevel().solid3)
                .arg(ThisLevel().solid4)
                .arg(ThisLevel().mc1000)
                .arg(ThisLevel().trialTotal)
                .arg(ThisLevel().exeTrialTotal)};
}

// A worker that does nothing: "Start!" is watched, not the road.
class IdleThread : public MyThread {
protected:
    // Returning at once ends the thread straight away, so RunInProgress can turn false without any
    // packing being done.
    void run() override {}
};

} // namespace

// Each slot builds its own Window where it needs one, so a test starts from the window's start
// values and no state of one test's window carries into the next.
class CliArgsTest : public QObject {
    Q_OBJECT

private slots:
    // In parse, a -1 in "numbers" is replaced by the DesignedSettings value; "flags" has one digit
    // per flag, in the order given below.
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error"); // a part of the reason
        // preset, tasks, lc, ld; -1: the designed value
        QTest::addColumn<QList<int>>("numbers");
        // replace, unpack-only, quiet, json, stats
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QStringList>("paths"); // names below the current folder

        // Kinds are stored and compared as plain ints, so a row gives its expected kind as a
        // number.
        const int run = int(Parsed::Kind::Run), help = int(Parsed::Kind::Help),
                  usage = int(Parsed::Kind::Usage);
        // All four numbers fall back to DesignedSettings; Usage and Help rows carry these values
        // and "00000", but parse never reads them for those kinds.
        const QList<int> designed{-1, -1, -1, -1};
        // clang-format off
        QTest::newRow("path only")        << QStringList{"a.zip"} << run << "" << designed << "00000" << QStringList{"a.zip"};
        // Level words map to preset item numbers: "fastest" is item 0 here and "extreme2" item 7
        // in the next row.
        QTest::newRow("level word")       << QStringList{"--level", "fastest", "a"} << run << "" << QList<int>{0, -1, -1, -1} << "00000" << QStringList{"a"};
        QTest::newRow("level inline")     << QStringList{"--level=extreme2", "a"} << run << "" << QList<int>{7, -1, -1, -1} << "00000" << QStringList{"a"};
        QTest::newRow("preset")           << QStringList{"a", "--preset", "13"} << run << "" << QList<int>{13, -1, -1, -1} << "00000" << QStringList{"a"};
        QTest::newRow("preset 0")         << QStringList{"--preset=0", "a"} << run << "" << QList<int>{0, -1, -1, -1} << "00000" << QStringList{"a"};
        // Values are read both as "--lc 4000" and as "--ld=800"; all five flags set give "11111",
        // and both paths are kept in order.
        QTest::newRow("every flag")       << QStringList{"--replace", "--unpack-only", "--quiet", "--json", "--stats", "--tasks", "3", "--lc", "4000", "--ld=800", "a", "b"}
                                          << run << "" << QList<int>{-1, 3, 4000, 800} << "11111" << QStringList{"a", "b"};
        // The lowest --lc (100), the highest --ld (100000) and the highest --tasks (6) are all
        // still accepted.
        QTest::newRow("limits at ends")   << QStringList{"--lc", "100", "--ld", "100000", "--tasks", "6", "a"} << run << "" << QList<int>{-1, 6, 100, 100000} << "00000" << QStringList{"a"};
        // After "--", every argument is a path, even one that looks like an option.
        QTest::newRow("after --")         << QStringList{"--", "--json", "-x"} << run << "" << designed << "00000" << QStringList{"--json", "-x"};
        QTest::newRow("dash is a path")   << QStringList{"-"} << run << "" << designed << "00000" << QStringList{"-"};
        QTest::newRow("help")             << QStringList{"--help"} << help << "" << designed << "00000" << QStringList{};
        // --help (here -h) is honoured even when an unknown option follows it, so no usage error
        // is raised.
        QTest::newRow("help wins")        << QStringList{"a", "-h", "--bogus"} << help << "" << designed << "00000" << QStringList{};
        QTest::newRow("no path")          << QStringList{"--json"} << usage << "no PATH" << designed << "00000" << QStringList{};
        QTest::newRow("nothing")          << QStringList{} << usage << "no PATH" << designed << "00000" << QStringList{};
        QTest::newRow("unknown option")   << QStringList{"--fast", "a"} << usage << "unknown option --fast" << designed << "00000" << QStringList{};
        QTest::newRow("short unknown")    << QStringList{"-q", "a"} << usage << "unknown option -q" << designed << "00000" << QStringList{};
        QTest::newRow("value missing")    << QStringList{"a", "--lc"} << usage << "--lc needs a value" << designed << "00000" << QStringList{};
        QTest::newRow("not a number")     << QStringList{"--lc", "2k", "a"} << usage << "--lc needs a whole number from 100 to 100000" << designed << "00000" << QStringList{};
        // The reason quotes the rejected value, for example not "99".
        QTest::newRow("below range")      << QStringList{"--lc", "99", "a"} << usage << "not \"99\"" << designed << "00000" << QStringList{};
        QTest::newRow("above range")      << QStringList{"--ld", "100001", "a"} << usage << "--ld needs" << designed << "00000" << QStringList{};
        QTest::newRow("no tasks")         << QStringList{"--tasks", "0", "a"} << usage << "--tasks needs a whole number from 1 to 6" << designed << "00000" << QStringList{};
        QTest::newRow("too many tasks")   << QStringList{"--tasks", "7", "a"} << usage << "--tasks" << designed << "00000" << QStringList{};
        QTest::newRow("preset too big")   << QStringList{"--preset", "14", "a"} << usage << "from 0 to 13" << designed << "00000" << QStringList{};
        QTest::newRow("preset negative")  << QStringList{"--preset", "-1", "a"} << usage << "from 0 to 13" << designed << "00000" << QStringList{};
        QTest::newRow("unknown level")    << QStringList{"--level", "Fastest", "a"} << usage << "unknown level \"Fastest\"" << designed << "00000" << QStringList{};
        // "8" is a preset number, not a level word, so --level refuses it.
        QTest::newRow("level of preset")  << QStringList{"--level", "8", "a"} << usage << "unknown level" << designed << "00000" << QStringList{};
        // At most one of --level and --preset may be given, and neither may be repeated.
        QTest::newRow("level and preset") << QStringList{"--level", "fast", "--preset", "3", "a"} << usage << "one --level or one --preset" << designed << "00000" << QStringList{};
        QTest::newRow("two levels")       << QStringList{"--level", "fast", "--level", "good", "a"} << usage << "one --level or one --preset" << designed << "00000" << QStringList{};
        QTest::newRow("flag with value")  << QStringList{"--json=1", "a"} << usage << "--json takes no value" << designed << "00000" << QStringList{};
        // An empty argument is refused as a path.
        QTest::newRow("empty path")       << QStringList{""} << usage << "empty PATH" << designed << "00000" << QStringList{};
        // clang-format on
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, kind);
        QFETCH(QString, error);
        QFETCH(QList<int>, numbers);
        QFETCH(QString, flags);
        QFETCH(QStringList, paths);

        // The arguments are parsed as the command's main would receive them, program name
        // excluded.
        const Parsed parsed = cli::ParseArguments(args);
        QCOMPARE(int(parsed.kind), kind);
        // For a usage error only the reason is checked: it must contain the expected text and stay
        // on one line.
        if (kind == int(Parsed::Kind::Usage)) {
            QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
            QVERIFY(!parsed.error.contains('\n'));
            return;
        }
        // Help carries nothing more to check.
        if (kind != int(Parsed::Kind::Run))
            return;
        const cli::Settings designed = cli::DesignedSettings();
        const cli::Settings& s = parsed.settings;
        // For example, the "preset" row gives {13, -1, -1, -1}: the preset must be 13 and tasks,
        // lc and ld must equal the designed values.
        auto expect = [](int given, int fallback) { return given < 0 ? fallback : given; };
        QCOMPARE(s.preset, expect(numbers[0], designed.preset));
        QCOMPARE(s.tasks, expect(numbers[1], designed.tasks));
        QCOMPARE(s.memCompressMb, expect(numbers[2], designed.memCompressMb));
        QCOMPARE(s.memDecompressMb, expect(numbers[3], designed.memDecompressMb));
        // One digit per flag in the column's order; the "every flag" row must read "11111".
        const QString seen = QString("%1%2%3%4%5")
                                 .arg(int(s.replace))
                                 .arg(int(s.unpackOnly))
                                 .arg(int(s.quiet))
                                 .arg(int(s.json))
                                 .arg(int(s.stats));
        QCOMPARE(seen, flags);
        // Expected paths are resolved against the current folder, so "a" must come back as
        // <current folder>/a.
        QStringList absolute;
        for (const QString& path : paths)
            absolute << QDir::current().absoluteFilePath(path);
        QCOMPARE(s.paths, absolute);
    }

    // A path is taken as the window takes a drop: absolute, without a
    // trailing slash or "." parts.
    void pathsAreAbsolute()
    {
        // The doubled slash and "./" vanish, the trailing slash is dropped and "a/.." is resolved,
        // as the expected list shows.
        const Parsed parsed = cli::ParseArguments({"./sub//x.zip", "/tmp/folder/", "/tmp/a/../b"});
        QCOMPARE(parsed.settings.paths,
                 (QStringList{QDir::currentPath() + "/sub/x.zip", "/tmp/folder", "/tmp/b"}));
    }

    // The defaults are the window's as it starts, and --help shows them.
    void defaultsAreTheWindows()
    {
        // A freshly built window, so its controls hold the values they start with.
        Window w;
        const cli::Settings d = cli::DesignedSettings();
        QCOMPARE(d.preset, w.form2->Control<QComboBox>("ComboBox5")->currentIndex());
        QCOMPARE(d.tasks, w.form2->Control<QSpinBox>("SpinEdit1")->value());
        QCOMPARE(d.memCompressMb, w.form2->Control<QSpinBox>("SpinEdit2")->value());
        QCOMPARE(d.memDecompressMb, w.form2->Control<QSpinBox>("SpinEdit3")->value());
        // CheckBox3 is the opposite of replace: checked means no replacing.
        QCOMPARE(d.replace, !w.form2->Control<QCheckBox>("CheckBox3")->isChecked());
        QCOMPARE(d.unpackOnly, w.form2->Control<QCheckBox>("CheckBox14")->isChecked());

        const QString help = cli::HelpText();
        for (const char* option : {"--level WORD", "--preset N", "--tasks N", "--replace", "--unpack-only",
                                   "--lc MB", "--ld MB", "--quiet", "--json", "--stats", "--help"}) {
            // Only presence is checked; the position found is not compared.
            const qsizetype at = help.indexOf(QLatin1String(option));
            QVERIFY2(at >= 0, option);
        }
        // Each default appears as "(default N)"; the preset's default must be followed by a colon.
        QVERIFY(help.contains(QStringLiteral("(default %1)").arg(d.memCompressMb)));
        QVERIFY(help.contains(QStringLiteral("(default %1)").arg(d.memDecompressMb)));
        QVERIFY(help.contains(QStringLiteral("(default %1):").arg(d.preset)));
        QVERIFY(help.contains(QStringLiteral("(default %1)").arg(d.tasks)));
        // Every item of the window's level list, by number and text.
        auto* presets = w.form2->Control<QComboBox>("ComboBox5");
        // Each item appears as its number right-aligned to two places, two blanks and its text,
        // e.g. " 3  " before the text of item 3.
        for (int i = 0; i < presets->count(); ++i)
            QVERIFY2(help.contains(QStringLiteral("%1  %2").arg(i, 2).arg(presets->itemText(i))),
                     qPrintable(presets->itemText(i)));
        // Every level word appears somewhere in the help.
        for (const QString& word : cli::LevelWords())
            QVERIFY(help.contains(word));
    }

    // Each "(freearc)" item has its own level word, and --level names it.
    void levelWordsNameTheirItems()
    {
        // Words and order are fixed: eight words, and each must map through PresetOfLevelWord to a
        // "(freearc)" item whose text holds the word in any case.
        Window w;
        auto* presets = w.form2->Control<QComboBox>("ComboBox5");
        const QStringList words = cli::LevelWords();
        QCOMPARE(words,
                 (QStringList{"fastest", "fast", "normal", "good", "best", "ultra", "extreme", "extreme2"}));
        for (const QString& word : words) {
            const int item = cli::PresetOfLevelWord(word);
            QVERIFY(presets->itemText(item).startsWith("(freearc)"));
            QVERIFY2(presets->itemText(item).contains(word, Qt::CaseInsensitive), qPrintable(word));
        }
    }

    // What --help shows beside an item of the level list is exactly what
    // --level reads as that item; an item without a word of its own shows none.
    void helpTagsAreLevelWords()
    {
        const QString help = cli::HelpText();
        // A level-list row starts with exactly 20 blanks, then a two-place number, two blanks and
        // text beginning with a bracketed word; an optional trailing " [word]" is captured as the
        // row's tag.
        const QRegularExpression row(
            QStringLiteral("^ {20}([ \\d]\\d)  (\\(\\w+\\) .*?)(?: \\[(\\w+)\\])?$"));
        // Item number to tag; a row without brackets gives an empty tag.
        QMap<int, QString> tags;
        for (const QString& line : help.split('\n')) {
            const QRegularExpressionMatch m = row.match(line);
            if (m.hasMatch())
                tags.insert(m.captured(1).trimmed().toInt(), m.captured(3));
        }
        // Exactly one such row is expected per item of the window's level list.
        QCOMPARE(tags.size(), int(app::ComboItems("ComboBox5").size()));
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            // Both directions hold: a shown tag maps back to its item, and any level word that
            // maps to this item must be the tag shown, so an item with a word cannot show none.
            if (!it.value().isEmpty())
                QCOMPARE(cli::PresetOfLevelWord(it.value()), it.key());
            for (const QString& word : cli::LevelWords())
                if (cli::PresetOfLevelWord(word) == it.key())
                    QCOMPARE(it.value(), word);
        }
    }

    void controlValuesAreTheWindows_data()
    {
        QTest::addColumn<int>("preset");
        // Rows start at -1, the case where no item is picked at all.
        for (int item = -1; item < int(app::ComboItems("ComboBox5").size()); ++item)
            QTest::addRow("item %d", item) << item;
    }

    // Every box and number the worker may read holds, after a pick of a
    // preset item (-1: none), what the real window holds after the user picks it.
    void controlValuesAreTheWindows()
    {
        // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to run
        // the window's handler as a user's pick would.
        QFETCH(int, preset);
        Window w;
        if (preset >= 0) {
            auto* presets = w.form2->Control<QComboBox>("ComboBox5");
            presets->setCurrentIndex(preset);
            emit presets->activated(preset);
        }
        // Names of controls mapped to the value each should hold after this pick.
        const QMap<QString, double> values = app::ControlValues(preset);
        int compared = 0;
        // Only check boxes, spin boxes and double spin boxes are compared; a check box counts as 1
        // or 0.
        for (QWidget* child : w.form2->findChildren<QWidget*>()) {
            const QString name = child->objectName();
            double value = 0;
            if (auto* box = qobject_cast<QCheckBox*>(child))
                value = box->isChecked() ? 1 : 0;
            else if (auto* spin = qobject_cast<QSpinBox*>(child))
                value = spin->value();
            else if (auto* real = qobject_cast<QDoubleSpinBox*>(child))
                value = real->value();
            else
                continue;
            QVERIFY2(values.contains(name), qPrintable(name));
            // One is added to both sides because qFuzzyCompare cannot compare a value against
            // zero.
            QVERIFY2(
                qFuzzyCompare(1 + values.value(name), 1 + value),
                qPrintable(
                    QStringLiteral("%1: %2, the window %3").arg(name).arg(values.value(name)).arg(value)));
            ++compared;
        }
        // As every compared control must be in the map, an equal count leaves the map no entries
        // without a control, provided the controls' names are distinct.
        QCOMPARE(compared, int(values.size()));
    }

    // Rows start at item 0, since --preset needs a number; the extra row adds flags on top of
    // preset 3.
    void startIsTheWindows_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<QStringList>("flags");
        for (int item = 0; item < int(app::ComboItems("ComboBox5").size()); ++item)
            QTest::addRow("item %d", item) << item << QStringList{};
        QTest::newRow("flags") << 3
                               << QStringList{"--replace", "--unpack-only", "--lc", "3000", "--ld", "700"};
    }

    // What the worker gets from the command (the options it reads, the
    // setting words and level switches) is what it gets when the user picks
    // the same preset and values in the window and presses "Start!".
    void startIsTheWindows()
    {
        QFETCH(int, preset);
        QFETCH(QStringList, flags);
        // The arguments are "--preset N", then the row's flags, then the path "x".
        const Parsed parsed =
            cli::ParseArguments(QStringList{"--preset", QString::number(preset)} + flags + QStringList{"x"});
        QCOMPARE(int(parsed.kind), int(Parsed::Kind::Run));
        const cli::Settings& settings = parsed.settings;

        Window w;
        auto* presets = w.form2->Control<QComboBox>("ComboBox5");
        presets->setCurrentIndex(preset);
        emit presets->activated(preset);
        // The window gets the same values the command parsed, with CheckBox3 inverted as replace
        // requires.
        w.form2->Control<QCheckBox>("CheckBox3")->setChecked(!settings.replace);
        w.form2->Control<QCheckBox>("CheckBox14")->setChecked(settings.unpackOnly);
        w.form2->Control<QSpinBox>("SpinEdit2")->setValue(settings.memCompressMb);
        w.form2->Control<QSpinBox>("SpinEdit3")->setValue(settings.memDecompressMb);
        QStringList windowWords;
        // The factory runs when Start creates the worker, so windowWords holds the words as they
        // stand at that moment.
        app::SetWorkerFactory([&] {
            windowWords = StartWords();
            return new IdleThread;
        });
        // A dropped path gives Start something to work on; it need not exist, as the idle worker
        // never touches it.
        w.form2->FormDropFiles({"/nowhere/x.zip"});
        w.form2->Button1Click();
        // Wait until the run is over, up to LongWaitMs, before the factory is reset.
        QTRY_VERIFY_WITH_TIMEOUT(!w.form2->RunInProgress(), testsupport::LongWaitMs);
        // An empty factory is set back so later tests do not get the idle worker.
        app::SetWorkerFactory({});
        QVERIFY(!windowWords.isEmpty());

        // Other words first, so that each one is really set.
        shared::Words().level = shared::Level(preset % 2 ? 0 : 7);
        shared::Words().lzmaDict = shared::Words().lzmaWordSize = shared::Words().ppmdMem =
            shared::Words().ppmdOrder = "?";
        shared::Words().memLimitCompressMb = shared::Words().memLimitDecompressMb = -1;
        shared::Words().repDictMb = "?";
        shared::Words().taskCount = -1;
        cli::ApplyStartWords(settings);
        QCOMPARE(StartWords(), windowWords);

        // Every one of the SwitchCount switches and NumberCount numbers must match; a failure
        // message names the window control behind it.
        const shared::PlainOptions options = cli::MakeOptions(settings);
        const app::WindowOptions window;
        for (int i = 0; i < shared::SwitchCount; ++i)
            QVERIFY2(options.On(shared::Switch(i)) == window.On(shared::Switch(i)),
                     app::ControlOf(shared::Switch(i)));
        for (int i = 0; i < shared::NumberCount; ++i)
            QVERIFY2(qFuzzyCompare(1 + options.Value(shared::Number(i)), 1 + window.Value(shared::Number(i))),
                     app::ControlOf(shared::Number(i)));
    }
};

// QTEST_MAIN rather than the GUI-less variant, because these tests build real widgets.
QTEST_MAIN(CliArgsTest)
#include "tst_cliargs.moc"
