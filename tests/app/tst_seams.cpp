// The window's options and progress: each switch and number reads its own
// control at the moment it is asked, the plain options start as the window
// does, and each kind of progress lands in its own control.
#include "fakedesktop.h"
#include "fakes.h"
#include "testsupport.h"

#include "app/form2.h"
#include "app/windowseams.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTest>

#include <set>

using shared::Number;
using shared::Switch;

// WindowOptions reads switches and numbers from the window's controls, and WindowProgress writes
// progress into them. Each check builds the window first and then reaches it through these types.
class SeamsTest : public QObject {
    Q_OBJECT
private slots:
    // What a front end without a window starts from is what the window
    // shows at start-up.
    void plainOptionsAsWindowAtStart()
    {
        testsupport::ProgramFolder folder;
        testsupport::FakeDesktop desktop;
        Windows w;
        // Built after the window exists; it is compared with PlainOptions value by value, and a
        // failure names the control.
        const app::WindowOptions window;
        const shared::PlainOptions plain;
        for (int i = 0; i < shared::SwitchCount; ++i)
            QVERIFY2(window.On(Switch(i)) == plain.On(Switch(i)), app::ControlOf(Switch(i)));
        for (int i = 0; i < shared::NumberCount; ++i)
            QVERIFY2(window.Value(Number(i)) == plain.Value(Number(i)), app::ControlOf(Number(i)));
    }

    // Flipping one switch's box flips that switch and no other, seen at the
    // next read; one number's box likewise.
    void eachValueReadsItsOwnControl()
    {
        testsupport::ProgramFolder folder;
        testsupport::FakeDesktop desktop;
        Windows w;
        const app::WindowOptions options;
        // Every switch and every number must name a different control, and a repeated name fails
        // the insert.
        std::set<std::string> names;
        for (int i = 0; i < shared::SwitchCount; ++i) {
            const Switch flipped = Switch(i);
            QVERIFY2(names.insert(app::ControlOf(flipped)).second, app::ControlOf(flipped));
            std::vector<bool> before;
            for (int k = 0; k < shared::SwitchCount; ++k)
                before.push_back(options.On(Switch(k)));
            auto* box = w->Control<QCheckBox>(app::ControlOf(flipped));
            // A master box's own handler would flip its modes' boxes too.
            const QSignalBlocker quiet(box);
            // The box is flipped, every switch is checked, and the box is flipped back, so each
            // pass starts from the window's own state.
            box->setChecked(!box->isChecked());
            for (int k = 0; k < shared::SwitchCount; ++k)
                QVERIFY2(options.On(Switch(k)) == (k == i ? !before[size_t(k)] : before[size_t(k)]),
                         app::ControlOf(Switch(k)));
            box->setChecked(!box->isChecked());
        }
        for (int i = 0; i < shared::NumberCount; ++i) {
            const Number changed = Number(i);
            QVERIFY2(names.insert(app::ControlOf(changed)).second, app::ControlOf(changed));
            std::vector<double> before;
            for (int k = 0; k < shared::NumberCount; ++k)
                before.push_back(options.Value(Number(k)));
            QWidget* control = w->Control(app::ControlOf(changed));
            // The spin box moves one step away from its minimum, so the new value stays in range:
            // it goes up when it is at the minimum and down otherwise.
            if (auto* spin = qobject_cast<QSpinBox*>(control))
                spin->setValue(spin->value() == spin->minimum() ? spin->value() + 1 : spin->value() - 1);
            else
                qobject_cast<QDoubleSpinBox*>(control)->setValue(before[size_t(i)] + 0.5);
            // Exactly the changed number differs from before; the values from earlier passes are
            // read afresh each time.
            for (int k = 0; k < shared::NumberCount; ++k)
                QVERIFY2((options.Value(Number(k)) != before[size_t(k)]) == (k == i),
                         app::ControlOf(Number(k)));
        }
    }

    // call selects the WindowProgress method to make. Methods that fill several controls have one
    // row per control: call 6 gives 41 all-time and 2 session files, and call 7 gives item,
    // session and all-time savings.
    void progressLandsInItsControl_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("shown");
        QTest::newRow("item name") << 0 << "Label20"
                                   << "a.zip";
        QTest::newRow("step") << 1 << "Label22"
                              << "Scan...";
        QTest::newRow("trial") << 2 << "Label24"
                               << "1/1";
        QTest::newRow("elapsed") << 3 << "Label30"
                                 << " (time - 5s)";
        QTest::newRow("items left") << 4 << "Label18"
                                    << "7";
        QTest::newRow("status") << 5 << "Label16"
                                << "Finished";
        QTest::newRow("all-time files") << 6 << "Label13"
                                        << "41";
        QTest::newRow("session files") << 6 << "Label14"
                                       << "2";
        QTest::newRow("item saving") << 7 << "Label9"
                                     << "1,000 (5%)";
        QTest::newRow("session saving") << 7 << "Label10"
                                        << "2,00";
        QTest::newRow("all-time saving") << 7 << "Label11"
                                         << "30,00";
        QTest::newRow("start caption") << 8 << "Button1"
                                       << "Start!";
    }

    void progressLandsInItsControl()
    {
        QFETCH(int, call);
        QFETCH(QString, control);
        QFETCH(QString, shown);
        testsupport::ProgramFolder folder;
        testsupport::FakeDesktop desktop;
        Windows w;
        app::WindowProgress progress;
        switch (call) {
        case 0:
            progress.ItemName("a.zip");
            break;
        case 1:
            progress.Step("Scan...");
            break;
        case 2:
            progress.Trial("1/1");
            break;
        case 3:
            progress.Elapsed(" (time - 5s)");
            break;
        case 4:
            progress.ItemsLeft(7);
            break;
        case 5:
            progress.Status("Finished");
            break;
        case 6:
            progress.OptimizedFiles(41, 2);
            break;
        case 7:
            progress.SavedSpace("1,000 (5%)", "2,00", "30,00");
            break;
        case 8:
            progress.StartCaption("Start!");
            break;
        }
        // Control takes a C string, so the name is converted to Latin-1.
        QWidget* c = w->Control(control.toLatin1().constData());
        if (auto* label = qobject_cast<QLabel*>(c))
            QCOMPARE(label->text(), shown);
        else
            QCOMPARE(qobject_cast<QPushButton*>(c)->text(), shown);
    }

    // A line beyond the list's end makes the list long enough; the done text
    // goes into the window's box.
    void linesAndDone()
    {
        testsupport::ProgramFolder folder;
        testsupport::FakeDesktop desktop;
        Windows w;
        app::WindowProgress progress;
        auto* list = w->Control<QListWidget>("ListBox1");
        const int count = list->count();
        // Writing to a row one past the end adds a blank row and then this one. For example, with
        // 1 row the line goes to row 2 and the count becomes 3.
        progress.Line(count + 1, "b.zip - Running...");
        QCOMPARE(list->count(), count + 2);
        QCOMPARE(list->item(count + 1)->text(), QString("b.zip - Running..."));
        // Earlier boxes are dropped so that only the box from QueueDone is counted.
        desktop.boxes.clear();
        progress.QueueDone("Done!");
        QCOMPARE(desktop.boxes.size(), 1);
        QCOMPARE(desktop.boxes[0].text, QString("Done!"));
    }
};

QTEST_MAIN(SeamsTest)
#include "tst_seams.moc"
