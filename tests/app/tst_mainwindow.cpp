// The main window as designed: its controls, languages, presets, rules,
// statistics at start and the close question.
#include "fakes.h"

#include "app/appstate.h"
#include "app/controlnames.h"
#include "app/layout.h"
#include "app/pages.h"
#include "app/texts.h"
#include "shared/presets.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <cstring>
#include <variant>

using app::Kind;

namespace {

// Opens for writing, which empties any earlier file, and writes the bytes. An empty but non-null
// array still leaves a file of size zero. QVERIFY in a void helper only returns from the helper,
// so a failed open marks the test failed but the caller runs on.
void WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Positions in the control table are designed for 120 logical dots per inch and are scaled to the
// primary screen. For example, at 96 dpi the width 1061 becomes 1061 × 96 / 120 = 848.8, which
// rounds to 849. At 120 dpi the numbers stay as designed.
int Scaled(int designed)
{
    return qRound(designed * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 120.0);
}

// Every control the presets touch, set away from all its preset values.
void Scramble(TForm2* form, bool checked)
{
    // Only check boxes, spin boxes and float spin boxes are touched. QSpinBox clamps to its range,
    // so 7777 lands on a box's maximum when it is smaller. Test callers pick the `checked`
    // argument so that every box starts opposite to what they expect afterwards.
    for (const shared::PresetSetting& row : shared::PresetSettings()) {
        QWidget* w = form->Control(app::ControlOf(row.target));
        if (auto* box = qobject_cast<QCheckBox*>(w))
            box->setChecked(checked);
        else if (auto* spin = qobject_cast<QSpinBox*>(w))
            spin->setValue(7777);
        else if (auto* real = qobject_cast<QDoubleSpinBox*>(w))
            real->setValue(9.87);
    }
}

// Reads a control as a number so presets can be compared with one `==`. A check box gives 1 or 0,
// and a spin box gives its value. A missing control or one of any other kind gives -1, because
// qobject_cast of a null pointer is null.
double ValueOf(TForm2* form, const char* name)
{
    QWidget* w = form->Control(name);
    if (auto* box = qobject_cast<QCheckBox*>(w))
        return box->isChecked() ? 1 : 0;
    if (auto* spin = qobject_cast<QSpinBox*>(w))
        return spin->value();
    if (auto* real = qobject_cast<QDoubleSpinBox*>(w))
        return real->value();
    return -1;
}

// Each name is a sub-option of one of the enable boxes in rulesRunOnRealChangesOnly, with
// CheckBox13 following CheckBox12. freeArcPresets expects all of them unticked after a "(freearc)"
// choice.
const char* const SubOptions[] = {"CheckBox13", "CheckBox2",  "CheckBox11", "CheckBox26", "CheckBox21",
                                  "CheckBox23", "CheckBox24", "CheckBox25", "CheckBox28", "CheckBox29",
                                  "CheckBox30", "CheckBox31", "CheckBox32"};

} // namespace

// A Qt Test class: each private slot is one test. Each slot ending in _data fills the rows that
// the slot of the same name without the suffix runs once per row.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void controlsAsDesigned();
    void listsAndMenu();
    void languageRule_data();
    void languageRule();
    void russianWindow();
    void externalPresets_data();
    void externalPresets();
    void freeArcPresets_data();
    void freeArcPresets();
    void presetSequences();
    void presetTableNamesWindowControls();
    void rulesRunOnRealChangesOnly();
    void useDefaults();
    void decompressionModeLocksPreset();
    void spinRanges();
    void statistics_data();
    void statistics();
    void closeBox_data();
    void closeBox();
    void linksOpenTheirPages();
    void noControlCoversAnother_data();
    void noControlCoversAnother();
    void screenshots_data();
    void screenshots();
};

// Builds both windows inside a program folder and a recording desktop, then checks every entry of
// the window's control table against the live widgets. The folder and the desktop are declared
// before the windows, so they exist while the windows are built, and as locals they are destroyed
// after the windows.
void MainWindowTest::controlsAsDesigned()
{
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    QCOMPARE(w->windowTitle(), QString::fromLatin1(app::WindowCaption));
    // The client area, scaled like the positions, so the check holds at any screen density.
    QCOMPARE(w->centralWidget()->size(), QSize(Scaled(1061), Scaled(812)));
    // The window must register itself as the one the rest of the program reaches through
    // app::MainWindow().
    QCOMPARE(app::MainWindow(), w.form2.get());
    for (const app::ControlDef& def : app::WindowControls()) {
        const QString name = QString::fromLatin1(def.name);
        QWidget* c = w->Control(def.name);
        QVERIFY2(c, qPrintable(name));
        // Names must be unique, or Control() by name could return the wrong widget.
        QCOMPARE(w->findChildren<QWidget*>(name).size(), 1);
        QCOMPARE(c->isEnabled(), def.enabled);
        // QTabWidget hides every page but the current one, so a sheet's hidden state says nothing
        // about its designed visibility.
        QVERIFY2(c->isHidden() != def.visible || def.kind == Kind::Sheet, qPrintable(name));
        QCOMPARE(c->toolTip(), QString::fromUtf8(def.hint));
        // Sheets are placed by the tab widget, not by the table, so their position and width are
        // not compared. A width of 0 in the table means the width is left free.
        if (def.kind != Kind::Sheet) {
            QCOMPARE(c->pos(), QPoint(Scaled(def.x), Scaled(def.y)));
            if (def.w)
                QCOMPARE(c->width(), Scaled(def.w));
        }
        switch (def.kind) {
        case Kind::Label:
        case Kind::Link:
            if (name != "Label11") // FormCreate shows the all-time total
                QCOMPARE(qobject_cast<QLabel*>(c)->text(), QString::fromUtf8(def.caption));
            break;
        case Kind::Check:
            QCOMPARE(qobject_cast<QCheckBox*>(c)->text(), QString::fromUtf8(def.caption));
            QCOMPARE(qobject_cast<QCheckBox*>(c)->isChecked(), def.value != 0);
            break;
        case Kind::Button:
            QCOMPARE(qobject_cast<QPushButton*>(c)->text(), QString::fromUtf8(def.caption));
            break;
        case Kind::Spin:
            QCOMPARE(qobject_cast<QSpinBox*>(c)->value(), int(def.value));
            break;
        case Kind::Float:
            QCOMPARE(qobject_cast<QDoubleSpinBox*>(c)->value(), def.value);
            // Float values are shown with two decimals; spinRanges relies on this rounding.
            QCOMPARE(qobject_cast<QDoubleSpinBox*>(c)->decimals(), 2);
            break;
        case Kind::Combo:
            QCOMPARE(qobject_cast<QComboBox*>(c)->currentIndex(), int(def.value));
            // Combos must be editable; freeArcPresets types its own text into ComboBox5.
            QVERIFY(qobject_cast<QComboBox*>(c)->isEditable());
            break;
        case Kind::Group:
            QCOMPARE(qobject_cast<QGroupBox*>(c)->title(), QString::fromUtf8(def.caption));
            break;
        default:
            break;
        }
    }
    // The worker's view of the window.
    QCOMPARE(app::Caption("Label16"), QStringLiteral("Ready to start"));
    // From here the window is read through the app functions other code uses, not through the
    // widgets.
    QCOMPARE(app::ListCount(), 1);
    QCOMPARE(app::ListLine(0), QString::fromUtf8(app::ListLine0));
    // Item 8 is the first "(external)" item, "Good balance", as listsAndMenu also checks.
    QCOMPARE(app::ComboIndex("ComboBox5"), 8);
    QCOMPARE(app::FloatValue("FloatSpinEdit1"), 0.2);
    QCOMPARE(app::Checked("CheckBox4"), false);
    // Ten tabs, the first one shown.
    auto* tabs = w->Control<QTabWidget>("PageControl1");
    // The tab order is fixed, and the screenshots test walks it by index.
    QCOMPARE(tabs->count(), 10);
    QCOMPARE(tabs->currentIndex(), 0);
    const QStringList tabNames{"FreeArc", "Precomp", "SREP",  "Razor",  "Kanzi",
                               "MCM",     "ZPAQ",    "LPAQ8", "PAQ8px", "FP8"};
    for (int i = 0; i < tabs->count(); ++i)
        QCOMPARE(tabs->tabText(i), tabNames[i]);
    // A sheet's object name is its tab text, so a table entry can name its parent sheet.
    QCOMPARE(tabs->widget(3)->objectName(), QStringLiteral("Razor"));
    // No child takes a dropped file for itself.
    for (QWidget* child : w->findChildren<QWidget*>())
        QVERIFY2(!child->acceptDrops(), qPrintable(child->objectName()));
    QVERIFY(w->acceptDrops());
    // Building the window with no resource files must not raise any message box.
    QVERIFY(desktop.boxes.isEmpty());
}

// Checks item counts and chosen texts of the list boxes and the Help menu, then that each menu
// entry opens its own address.
void MainWindowTest::listsAndMenu()
{
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    // One row per checked item: the combo's object name, its expected item count, an item index
    // and that item's text. A combo may take several rows.
    struct Expect {
        const char* combo;
        int count;
        int item;
        const char* text;
    };
    // clang-format off
    const Expect expects[] = {
        {"ComboBox1", 10, 9, "1536 Mb (need 17Gb Ram)"},
        {"ComboBox2", 6, 0, "fb64"},
        {"ComboBox3", 11, 1, "96 Mb "},
        {"ComboBox4", 31, 15, "16 (Default)"},
        {"ComboBox4", 31, 0, "32"},
        {"ComboBox4", 31, 30, "31"},
        {"ComboBox5", 14, 8, "(external) Good balance (good pack / fast unpack)"},
        {"ComboBox5", 14, 13, "(external) Extreme"},
    };
    // clang-format on
    for (const Expect& e : expects) {
        auto* combo = w->Control<QComboBox>(e.combo);
        QCOMPARE(combo->count(), e.count);
        // Item texts must match to the character, trailing space included, as in "96 Mb ".
        QCOMPARE(combo->itemText(e.item), QString::fromLatin1(e.text));
    }
    QCOMPARE(w->Control<QComboBox>("ComboBox5")->currentText(),
             QStringLiteral("(external) Good balance (good pack / fast unpack)"));

    QCOMPARE(w->findChild<QMenu*>("MenuItem1")->title(), QStringLiteral("Help"));
    QCOMPARE(w->findChild<QAction*>("MenuItem2")->text(), QStringLiteral("About"));
    QCOMPARE(w->findChild<QAction*>("MenuItem3")->text(), QStringLiteral("Check updates"));
    QCOMPARE(w->findChild<QMenu*>("MenuItem4")->title(), QStringLiteral("Other Dovezuvurs"));
    // The product submenu holds exactly 19 actions.
    QCOMPARE(w->findChild<QMenu*>("MenuItem4")->actions().size(), 19);
    QCOMPARE(w->findChild<QAction*>("MenuItem19")->text(), QStringLiteral("Donate"));
    for (const app::OtherProduct& product : app::OtherProducts()) {
        // Cleared before each trigger, so the comparison proves that one action opens exactly one
        // address.
        desktop.opened.clear();
        w->findChild<QAction*>(product.item)->trigger();
        QCOMPARE(desktop.opened, QStringList{app::PageUrl(product.page)});
    }
    desktop.opened.clear();
    w->findChild<QAction*>("MenuItem2")->trigger();
    w->findChild<QAction*>("MenuItem19")->trigger();
    // "About" opens the product page and "Donate" opens the donate page, recorded in trigger
    // order.
    QCOMPARE(desktop.opened, (QStringList{app::PageUrl("ProductPageUrl"), app::PageUrl("DonatePageUrl")}));
}

// Each row pairs a locale id, written as decimal or hex, with the language the rule must pick. The
// row's tag is the id in decimal.
void MainWindowTest::languageRule_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("language");
    // clang-format off
    const std::pair<int, const char*> rows[] = {
        {1049, "rus"}, {1087, "rus"}, {1000, "rus"},  {0x419, "rus"},  {1058, "rus"},
        {1059, "rus"}, {2073, "rus"}, {1033, "eng"},  {2057, "eng"},   {1031, "eng"},
        {0, "eng"},    {419, "eng"},  {0x41A, "eng"}, {0x4190, "eng"}, {10490, "eng"},
    };
    // clang-format on
    for (auto [id, language] : rows)
        QTest::addRow("%d", id) << id << QString::fromLatin1(language);
}

void MainWindowTest::languageRule()
{
    QFETCH(int, id);
    QFETCH(QString, language);
    // Runs the rule alone; no window or desktop is needed.
    QCOMPARE(app::LanguageOf(id), language);
}

void MainWindowTest::russianWindow()
{
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    // Set before the windows are built, because the captions are chosen while the windows are
    // constructed.
    desktop.localeId = 1049;
    Windows w;
    QCOMPARE(shared::Words().uiLanguage, QStringLiteral("rus"));
    for (const app::RussianCaption& caption : app::RussianCaptions()) {
        const std::string_view control = caption.control;
        const QString text = QString::fromUtf8(caption.text);
        // Two table keys are not control names. They address ListBox1's tooltip and its first
        // line; every other key is read through ControlText.
        if (control == "ListBox1.hint")
            QCOMPARE(w->Control("ListBox1")->toolTip(), text);
        else if (control == "ListBox1.line0")
            QCOMPARE(w->Control<QListWidget>("ListBox1")->item(0)->text(), text);
        else
            QCOMPARE(w->ControlText(caption.control), text);
    }
    // A control outside the table keeps its designed caption.
    QCOMPARE(w->ControlText("CheckBox12"), QStringLiteral("Enable Precomp"));
    QCOMPARE(w->ControlText("Label16"), QStringLiteral("Готов к запуску"));
    QCOMPARE(shared::Words().runningText, QStringLiteral("Обработка..."));
    QCOMPARE(shared::Words().savedSpaceText, QStringLiteral("Оптимизировано: "));
    QCOMPARE(shared::Words().startCaption, QStringLiteral("Старт!"));
    QCOMPARE(app::State().bannerImageFile, QStringLiteral("res/rek.png"));
    QCOMPARE(app::State().advertImageFile, QStringLiteral("res/res.png"));
    // Addresses follow the chosen language as well as captions do.
    QCOMPARE(app::PageUrl("ProductPageUrl"), app::PageUrlFor("ProductPageUrl", "rus"));
    // The "Update" window applies the rule itself.
    QCOMPARE(w.form3->windowTitle(), QStringLiteral("Обновление"));
    QCOMPARE(w.form3->findChild<QPushButton*>("Button1")->text(), QStringLiteral("Скачать"));
    QCOMPARE(w.form3->findChild<QPushButton*>("Button2")->text(), QStringLiteral("Позже"));
    // This label keeps its English text even in the Russian window.
    QCOMPARE(w.form3->findChild<QLabel*>("Label1")->text(), QStringLiteral("A new version is available!"));
}

// Six "(external)" items, 8 to 13, each starting from ticked and from unticked boxes: twelve rows.
void MainWindowTest::externalPresets_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<bool>("scrambledChecked");
    for (int item = 8; item <= 13; ++item) {
        QTest::addRow("item %d from ticked", item) << item << true;
        QTest::addRow("item %d from unticked", item) << item << false;
    }
}

// Whatever the controls held before, an "(external)" item must set each preset control to the
// value in its column, item − 8. For item 10 that is column 2, and the level becomes levels[2],
// "fast".
void MainWindowTest::externalPresets()
{
    QFETCH(int, item);
    QFETCH(bool, scrambledChecked);
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    Scramble(w.form2.get(), scrambledChecked);
    // No "(external)" preset gives "good".
    shared::Words().level = shared::Level::Good;
    ChooseItem(w->Control<QComboBox>("ComboBox5"), item);
    for (const shared::PresetSetting& row : shared::PresetSettings())
        QVERIFY2(ValueOf(w.form2.get(), app::ControlOf(row.target)) == row.values[item - 8],
                 app::ControlOf(row.target));
    const char* const levels[] = {"normal", "normal", "fast", "best", "ultra", "extreme2"};
    QCOMPARE(shared::LevelWord(shared::Words().level), QString::fromLatin1(levels[item - 8]));
    // Choosing a preset must not raise any box.
    QVERIFY(desktop.boxes.isEmpty());
}

// Items 0 to 7 are the "(freearc)" presets; the row with -1 types free text instead of choosing an
// item.
void MainWindowTest::freeArcPresets_data()
{
    QTest::addColumn<int>("item");
    for (int item = 0; item <= 7; ++item)
        QTest::addRow("item %d", item) << item;
    QTest::addRow("typed text, no item") << -1;
}

void MainWindowTest::freeArcPresets()
{
    QFETCH(int, item);
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    // All preset boxes are ticked, so each untick the preset performs is visible. The limit values
    // are recorded for comparison after the choice.
    Scramble(w.form2.get(), true);
    QList<double> limits;
    for (const shared::PresetSetting& row : shared::PresetSettings())
        limits << ValueOf(w.form2.get(), app::ControlOf(row.target));
    // A level the chosen item does not give.
    const shared::Level before =
        shared::LevelOfPreset(item) == shared::Level::Good ? shared::Level::Fast : shared::Level::Good;
    shared::Words().level = before;
    auto* combo = w->Control<QComboBox>("ComboBox5");
    if (item >= 0) {
        ChooseItem(combo, item);
    } else {
        // Selecting everything first makes the typed text replace the current item's text. The
        // index then falls to -1 because no item matches, yet the same unticking is expected.
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), "my own level");
        QCOMPARE(combo->currentIndex(), -1);
    }
    for (shared::Switch which : shared::PresetUnticks())
        QVERIFY2(!w->Control<QCheckBox>(app::ControlOf(which))->isChecked(), app::ControlOf(which));
    for (const char* name : SubOptions)
        QVERIFY2(!w->Control<QCheckBox>(name)->isChecked(), name);
    // Every limit keeps its value; the disabled boxes stay.
    int row = 0;
    for (const shared::PresetSetting& preset : shared::PresetSettings()) {
        const char* control = app::ControlOf(preset.target);
        if (!qobject_cast<QCheckBox*>(w->Control(control)))
            QVERIFY2(ValueOf(w.form2.get(), control) == limits[row], control);
        ++row;
    }
    // The test expects these two boxes to stay as Scramble ticked them.
    QVERIFY(w->Control<QCheckBox>("CheckBox18")->isChecked());
    QVERIFY(w->Control<QCheckBox>("CheckBox19")->isChecked());
    // The level word itself comes from the item at "Start!".
    QVERIFY(shared::Words().level == before);
}

// An "(external)" item chosen after a "(freearc)" one must still set its whole column, 11 − 8 = 3.
// Afterwards moving between items 9 and 8 unticks and ticks CheckBox33 again.
void MainWindowTest::presetSequences()
{
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    auto* combo = w->Control<QComboBox>("ComboBox5");
    ChooseItem(combo, 3);
    ChooseItem(combo, 11);
    for (const shared::PresetSetting& row : shared::PresetSettings())
        QVERIFY2(ValueOf(w.form2.get(), app::ControlOf(row.target)) == row.values[11 - 8],
                 app::ControlOf(row.target));
    QVERIFY(w->Control<QCheckBox>("CheckBox13")->isChecked());
    QVERIFY(!w->Control<QCheckBox>("CheckBox34")->isChecked());

    ChooseItem(combo, 9);
    QVERIFY(!w->Control<QCheckBox>("CheckBox33")->isChecked());
    ChooseItem(combo, 8);
    QVERIFY(w->Control<QCheckBox>("CheckBox33")->isChecked());
}

// Every control the preset table names is one of the window's, of the kind
// its target needs, named once, and every value fits the control's range; the
// "(freearc)" items untick boxes the "(external)" items set; each "(external)"
// item has a column of its own.
void MainWindowTest::presetTableNamesWindowControls()
{
    // A linear search of the window's control table by name; it gives nullptr when the name is not
    // there, which the QVERIFY2 below reports.
    auto defOf = [](const char* name) -> const app::ControlDef* {
        for (const app::ControlDef& def : app::WindowControls())
            if (!std::strcmp(def.name, name))
                return &def;
        return nullptr;
    };
    // Collects every control name already seen, so a control named by two rows fails.
    QSet<QString> seen;
    for (const shared::PresetSetting& row : shared::PresetSettings()) {
        const char* control = app::ControlOf(row.target);
        QVERIFY(control);
        const app::ControlDef* def = defOf(control);
        QVERIFY2(def, control);
        QVERIFY2(!seen.contains(QString::fromLatin1(control)), control);
        seen.insert(QString::fromLatin1(control));
        // A row targets a check box when its target is a Switch or one of the two extra box
        // targets. Every other target must be a spin or float spin box.
        const bool box = std::holds_alternative<shared::Switch>(row.target) ||
                         row.target == shared::PresetTarget(shared::PresetExtra::PpmdBox) ||
                         row.target == shared::PresetTarget(shared::PresetExtra::GrzipBox);
        if (box)
            QVERIFY2(def->kind == app::Kind::Check, control);
        else
            QVERIFY2(def->kind == app::Kind::Spin || def->kind == app::Kind::Float, control);
        // Box values must be 0 or 1. Number values must lie within the control's designed minimum
        // and maximum, or the spin box would clamp them and the preset tests would fail.
        for (double value : row.values) {
            if (box)
                QVERIFY2(value == 0 || value == 1, control);
            else
                QVERIFY2(value >= def->min && value <= def->max, control);
        }
    }
    // Every box that a "(freearc)" item unticks must also be set by the preset table.
    for (shared::Switch which : shared::PresetUnticks())
        QVERIFY2(seen.contains(QString::fromLatin1(app::ControlOf(which))), app::ControlOf(which));
    // Columns in preset order must be exactly 0 to 5, one for each "(external)" item. This matches
    // the values[item − 8] lookups in externalPresets and presetSequences.
    QList<int> columns;
    for (const shared::Preset& preset : shared::Presets())
        if (preset.column != shared::NoColumn)
            columns << preset.column;
    QCOMPARE(columns, (QList<int>{0, 1, 2, 3, 4, 5}));
}

// Enable boxes drive their sub-options only when their state really changes, and a preset choice
// that leaves a box alone leaves the user's sub-options alone too.
void MainWindowTest::rulesRunOnRealChangesOnly()
{
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    auto box = [&](const char* name) { return w->Control<QCheckBox>(name); };

    // Kanzi unticked by the user, TPAQ ticked again: a "(freearc)" level does
    // not change Kanzi, so TPAQ stays ticked.
    box("CheckBox10")->click();
    QVERIFY(!box("CheckBox2")->isChecked() && !box("CheckBox11")->isChecked() &&
            !box("CheckBox26")->isChecked());
    box("CheckBox2")->click();
    ChooseItem(w->Control<QComboBox>("ComboBox5"), 2);
    QVERIFY(box("CheckBox2")->isChecked());
    QVERIFY(!box("CheckBox11")->isChecked());

    // Ticking a ticked box from code runs nothing.
    box("CheckBox22")->setChecked(true);
    box("CheckBox21")->setChecked(false);
    box("CheckBox22")->setChecked(true);
    QVERIFY(!box("CheckBox21")->isChecked());
    // Each enable box keeps its sub-options in step; a sub-option never
    // ticks its enable box.
    struct Rule {
        const char* enable;
        QStringList subs;
    };
    // clang-format off
    const Rule rules[] = {
        {"CheckBox10", {"CheckBox2", "CheckBox11", "CheckBox26"}},
        {"CheckBox22", {"CheckBox21", "CheckBox23", "CheckBox24", "CheckBox25"}},
        {"CheckBox27", {"CheckBox28", "CheckBox29", "CheckBox30", "CheckBox31", "CheckBox32"}},
    };
    // clang-format on
    for (const Rule& rule : rules) {
        // Ticking before unticking makes the untick a real change whatever the box's starting
        // state. Ticking again must then tick every sub-option.
        box(rule.enable)->setChecked(true);
        box(rule.enable)->setChecked(false);
        for (const QString& sub : rule.subs)
            QVERIFY(!box(qPrintable(sub))->isChecked());
        box(rule.enable)->setChecked(true);
        for (const QString& sub : rule.subs)
            QVERIFY(box(qPrintable(sub))->isChecked());
    }
    // CheckBox12 and CheckBox13 follow the same rule: ticking the sub-option while CheckBox12 is
    // off leaves CheckBox12 off.
    box("CheckBox12")->setChecked(false);
    box("CheckBox13")->setChecked(true);
    QVERIFY(!box("CheckBox12")->isChecked());
    box("CheckBox12")->setChecked(true);
    QVERIFY(box("CheckBox13")->isChecked());
    box("CheckBox12")->setChecked(false);
    QVERIFY(!box("CheckBox13")->isChecked());
    // CheckBox6 has no rule.
    box("CheckBox1")->setChecked(true);
    // Ticking CheckBox6 leaves CheckBox1 as it is; both end ticked.
    box("CheckBox6")->click();
    QVERIFY(box("CheckBox1")->isChecked() && box("CheckBox6")->isChecked());
}

// Moves every control that "Use Defaults" resets away from its designed value, clicks Button2, and
// expects the designed values back.
void MainWindowTest::useDefaults()
{
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    // Everything that "Use Defaults" touches, away from its designed value.
    Scramble(w.form2.get(), false);
    for (const char* name : {"CheckBox1", "CheckBox3"})
        w->Control<QCheckBox>(name)->setChecked(false);
    w->Control<QCheckBox>("CheckBox6")->setChecked(true);
    for (const char* name : {"ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4"})
        w->Control<QComboBox>(name)->setCurrentIndex(0);
    // Index 0 of ComboBox5 is a "(freearc)" item, unlike the designed index 8.
    w->Control<QComboBox>("ComboBox5")->setCurrentIndex(0);
    for (const char* name : {"SpinEdit2", "SpinEdit3"})
        w->Control<QSpinBox>(name)->setValue(300);
    w->Control<QSpinBox>("SpinEdit15")->setValue(9);
    w->Control<QCheckBox>("CheckBox14")->setChecked(true);
    // Fastest differs from the "normal" that the reset must restore.
    shared::Words().level = shared::Level::Fastest;

    QTest::mouseClick(w->Control("Button2"), Qt::LeftButton);

    for (const app::ControlDef& def : app::WindowControls()) {
        const std::string_view name = def.name;
        // CheckBox14 and SpinEdit15 are left out of the reset and must keep 9 and the tick.
        // Disabled controls are skipped as well.
        if (name == "CheckBox14" || name == "SpinEdit15" || !def.enabled)
            continue;
        if (def.kind == Kind::Check || def.kind == Kind::Spin || def.kind == Kind::Float)
            QVERIFY2(ValueOf(w.form2.get(), def.name) == def.value, def.name);
        if (def.kind == Kind::Combo)
            QVERIFY2(w->Control<QComboBox>(def.name)->currentIndex() == int(def.value), def.name);
    }
    QCOMPARE(shared::LevelWord(shared::Words().level), QStringLiteral("normal"));
    QVERIFY(w->Control<QCheckBox>("CheckBox14")->isChecked());
    QCOMPARE(w->Control<QSpinBox>("SpinEdit15")->value(), 9);
}

// While CheckBox14 is ticked the preset combo is disabled. Unticking it enables the combo again
// with the chosen item kept.
void MainWindowTest::decompressionModeLocksPreset()
{
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    auto* combo = w->Control<QComboBox>("ComboBox5");
    ChooseItem(combo, 5);
    w->Control<QCheckBox>("CheckBox14")->click();
    QVERIFY(!combo->isEnabled());
    w->Control<QCheckBox>("CheckBox14")->click();
    QVERIFY(combo->isEnabled());
    QCOMPARE(combo->currentIndex(), 5);
}

// Each row sets a value and reads back what the spin box keeps. QSpinBox clamps to its range, so
// for example 4096 in SpinEdit4 becomes its maximum 2048, and 10 becomes its minimum 128.
void MainWindowTest::spinRanges()
{
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    struct Case {
        const char* spin;
        int typed;
        int kept;
    };
    // clang-format off
    const Case cases[] = {
        {"SpinEdit20", 20000, 20000},  {"SpinEdit7", 123456, 123456},
        {"SpinEdit8", 0, 0},           {"SpinEdit23", 99999999, 99999999},
        {"SpinEdit4", 4096, 2048},     {"SpinEdit4", 10, 128},
        {"SpinEdit2", 200000, 100000}, {"SpinEdit3", 50, 100},
        {"SpinEdit15", 17, 16},        {"SpinEdit21", 0, 1},
        {"SpinEdit21", 200, 128},      {"SpinEdit1", 7, 6},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto* spin = w->Control<QSpinBox>(c.spin);
        spin->setValue(c.typed);
        QVERIFY2(spin->value() == c.kept, c.spin);
    }
    auto* real = w->Control<QDoubleSpinBox>("FloatSpinEdit2");
    real->setValue(12345.678);
    // A QDoubleSpinBox rounds to its decimals, so 12345.678 becomes 12345.68.
    QCOMPARE(real->value(), 12345.68);
    QCOMPARE(w->Control<QSpinBox>("SpinEdit4")->singleStep(), 128);
    QCOMPARE(w->Control<QSpinBox>("SpinEdit2")->singleStep(), 100);
}

void MainWindowTest::statistics_data()
{
    QTest::addColumn<QByteArray>("size"); // null: no file
    QTest::addColumn<QByteArray>("numbers");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("label11");
    QTest::addColumn<QString>("label13");
    QTest::addColumn<int>("errors");

    // A null array writes no file. QByteArray("") is empty but not null, so the "empty files" row
    // writes files of size zero.
    const QByteArray none;
    // clang-format off
    QTest::newRow("no files") << none << none << "en_US"
                              << "0.00"
                              << "0" << 0;
    QTest::newRow("CR LF") << QByteArray("3145728\r\n") << QByteArray("7\r\n") << "en_US"
                           << "3.00"
                           << "7" << 0;
    QTest::newRow("no final line end") << QByteArray("3145728") << QByteArray("7") << "en_US"
                                       << "3.00"
                                       << "7" << 0;
    // Only the first line is read, with either line ending; the lines after it are ignored.
    QTest::newRow("LF and a second line") << QByteArray("1572864\nold\n") << QByteArray("12\nx\n") << "en_US"
                                          << "1.50"
                                          << "12" << 0;
    QTest::newRow("above 2 GiB") << QByteArray("6442450944\r\n") << QByteArray("3000000000\r\n") << "en_US"
                                 << "6144.00"
                                 << "3000000000" << 0;
    QTest::newRow("negative") << QByteArray("-1048576\r\n") << QByteArray("-2\r\n") << "en_US"
                              << "-1.00"
                              << "-2" << 0;
    QTest::newRow("Russian separator") << QByteArray("3145728\r\n") << none << "ru_RU"
                                       << "3,00"
                                       << "0" << 0;
    QTest::newRow("empty files") << QByteArray("") << QByteArray("") << "en_US"
                                 << "0.00"
                                 << "0" << 0;
    // A broken file ends the start-up at that step: one error box, and what
    // comes after it is not shown.
    QTest::newRow("broken size") << QByteArray("lots\r\n") << QByteArray("7\r\n") << "en_US"
                                 << "0"
                                 << "0" << 1;
    QTest::newRow("broken numbers") << QByteArray("3145728\r\n") << QByteArray("7files\r\n") << "en_US"
                                    << "3.00"
                                    << "0" << 1;
    // A number followed by a space and words is accepted, whereas "7files" raises an error.
    QTest::newRow("words after the number")
        << QByteArray("3145728 bytes\r\n") << QByteArray("7 files\r\n") << "en_US"
        << "3.00"
        << "7" << 0;
    // clang-format on
}

void MainWindowTest::statistics()
{
    QFETCH(QByteArray, size);
    QFETCH(QByteArray, numbers);
    QFETCH(QString, locale);
    QFETCH(QString, label11);
    QFETCH(QString, label13);
    QFETCH(int, errors);
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    if (!size.isNull())
        WriteFile(folder.res("size.txt"), size);
    if (!numbers.isNull())
        WriteFile(folder.res("numbers.txt"), numbers);
    // A default QLocale is the current default, so it can be restored. Only the window's
    // construction runs under the row's locale; "3,00" comes from ru_RU.
    const QLocale previous;
    QLocale::setDefault(QLocale(locale));
    Windows w;
    QLocale::setDefault(previous);
    QCOMPARE(w->ControlText("Label11"), label11);
    QCOMPARE(w->ControlText("Label13"), label13);
    // The error boxes must be all the boxes shown: no other box appears at start-up.
    QCOMPARE(desktop.Count("error"), errors);
    QCOMPARE(desktop.boxes.size(), errors);
    // The window opens all the same, and the files are left as they were.
    QVERIFY(w->Control("Button1")->isEnabled());
    if (!size.isNull()) {
        QFile file(folder.res("size.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Start-up only reads the statistics file and leaves it byte for byte as it was.
        QCOMPARE(file.readAll(), size);
    }
}

// Four rows: two languages, each answered Yes and No, with the caption and text expected in that
// language.
void MainWindowTest::closeBox_data()
{
    QTest::addColumn<int>("localeId");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("English, Yes") << 1033 << true << "Confirm..."
                                  << "Close application? Are you sure?";
    QTest::newRow("English, No") << 1033 << false << "Confirm..."
                                 << "Close application? Are you sure?";
    QTest::newRow("Russian, Yes") << 1049 << true << "Выход..."
                                  << "Закрыть программу? Вы уверены?";
    QTest::newRow("Russian, No") << 1049 << false << "Выход..."
                                 << "Закрыть программу? Вы уверены?";
    // clang-format on
}

void MainWindowTest::closeBox()
{
    QFETCH(int, localeId);
    QFETCH(bool, answer);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    desktop.localeId = localeId;
    desktop.answer = answer;
    Windows w;
    w->show();
    // QWidget::close() returns whether the window closed, so Yes closes it and No keeps it
    // visible.
    QCOMPARE(w->close(), answer);
    QCOMPARE(w->isVisible(), !answer);
    // Exactly one Yes/No box is asked, in the window's language.
    QCOMPARE(desktop.boxes.size(), 1);
    QCOMPARE(desktop.boxes[0].kind, QStringLiteral("yesno"));
    QCOMPARE(desktop.boxes[0].caption, caption);
    QCOMPARE(desktop.boxes[0].text, text);
    // The product page opens whatever the answer.
    QCOMPARE(desktop.opened, QStringList{app::PageUrl("ProductPageUrl")});
    QVERIFY(!desktop.opened[0].isEmpty());
}

// Every table entry with a non-empty page is clicked, and it must open exactly that page's
// address, which must start with "http".
void MainWindowTest::linksOpenTheirPages()
{
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    int links = 0;
    for (const app::ControlDef& def : app::WindowControls()) {
        if (!*def.page)
            continue;
        ++links;
        auto* tabs = w->Control<QTabWidget>("PageControl1");
        // Brings the link's tab page to the front before the click. Links outside a sheet skip
        // this step.
        if (QWidget* sheet = w->Control(def.parent); sheet && tabs->indexOf(sheet) >= 0)
            tabs->setCurrentWidget(sheet);
        desktop.opened.clear();
        QTest::mouseClick(w->Control(def.name), Qt::LeftButton);
        QVERIFY2(desktop.opened == QStringList{app::PageUrl(def.page)}, def.name);
        QVERIFY(app::PageUrl(def.page).startsWith("http"));
    }
    // Guards the loop itself: a table with fewer than twelve links would pass unnoticed otherwise.
    QVERIFY(links >= 12);
    // An empty setting opens nothing and shows nothing.
    app::OverridePage("DonatePageUrl", "");
    desktop.opened.clear();
    QTest::mouseClick(w->Control("Image1"), Qt::LeftButton);
    app::OverridePage("DonatePageUrl", nullptr);
    QVERIFY(desktop.opened.isEmpty());
    QVERIFY(desktop.boxes.isEmpty());
}

void MainWindowTest::noControlCoversAnother_data()
{
    QTest::addColumn<int>("localeId");
    // clang-format off
    QTest::newRow("English") << 1033;
    QTest::newRow("Russian") << 1049;
    // clang-format on
}

// The part of a control that shows something: frames and margins of a few
// pixels may touch a neighbour.
QRect Inner(QWidget* w) { return w->geometry().adjusted(3, 4, -3, -4); }

// Captions sized by their text, in either language, leave their neighbours
// alone.
void MainWindowTest::noControlCoversAnother()
{
    QFETCH(int, localeId);
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    desktop.localeId = localeId;
    Windows w;
    // Parents are the client area plus every sheet and group box.
    QList<QWidget*> parents{w->centralWidget()};
    for (const app::ControlDef& def : app::WindowControls())
        if (def.kind == Kind::Sheet || def.kind == Kind::Group)
            parents << w->Control(def.name);
    QStringList overlaps;
    for (QWidget* parent : parents) {
        QList<QWidget*> children;
        // Only direct, shown, named children are compared. Names starting with "qt_" belong to
        // widgets Qt adds itself.
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isHidden() && !child->objectName().isEmpty() &&
                !child->objectName().startsWith("qt_"))
                children << child;
        // Each pair is checked once. Because Inner trims 3 pixels on each side and 4 at top and
        // bottom, two neighbours may overlap by up to 6 pixels across. For example, one control
        // spanning x 0 to 100 and another starting at 95 give inner spans 3 to 97 and 98 onwards,
        // which do not meet.
        for (int i = 0; i < children.size(); ++i)
            for (int j = i + 1; j < children.size(); ++j)
                if (Inner(children[i]).intersects(Inner(children[j])))
                    overlaps << children[i]->objectName() + "/" + children[j]->objectName();
    }
    // The failure message lists every overlapping pair as "first/second".
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(", ")));
}

void MainWindowTest::screenshots_data()
{
    QTest::addColumn<int>("localeId");
    QTest::addColumn<QString>("name");
    // clang-format off
    QTest::newRow("English") << 1033 << "eng";
    QTest::newRow("Russian") << 1049 << "rus";
    // clang-format on
}

// Saves pictures of the main window and of each tab, in the row's language.
void MainWindowTest::screenshots()
{
    QFETCH(int, localeId);
    QFETCH(QString, name);
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    desktop.localeId = localeId;
    // Resource images and texts are copied from the built program into the test folder before the
    // windows are built, so start-up finds them.
    for (const char* file : {"reke.png", "rek.png", "reke.txt", "rek.txt"})
        QFile::copy(testsupport::BuiltProgramDir() + "/res/" + file, folder.res(file));
    Windows w;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form2.get()));
    // With a queue, the announcement and the update button showing.
    w->FormDropFiles({"/home/user/archives/photos 2024.zip", "/home/user/projects"});
    w->Control("Button4")->setVisible(true);
    // Pictures go to a screenshots folder beside the test program, which mkpath creates if it is
    // missing.
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    QVERIFY(w->grab().save(dir + "/mainwindow-" + name + ".png"));
    auto* tabs = w->Control<QTabWidget>("PageControl1");
    // Tab 0 is already in the main window's picture, so the loop starts at 1 and saves each
    // further tab as tabN-<language>.png.
    for (int i = 1; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QVERIFY(tabs->grab().save(dir + QStringLiteral("/tab%1-").arg(i) + name + ".png"));
    }
}

// QTEST_MAIN creates the application object and runs every test slot.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
