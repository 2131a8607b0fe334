// The four looks, "Remote Options..." and "Load Theme".

#include "app/main_window.h"
#include "browser/browser_window.h"
#include "logs/about_windows.h"
#include "logs/all_logs_window.h"
#include "logs/message_window.h"
#include "platform/profile/ini_file.h"
#include "settings/remote_options_window.h"
#include "test_app.h"

#include <QAccessible>
#include <QGroupBox>
#include <QMenuBar>
#include <QStyleOptionGroupBox>
#include <QAccessible>
#include <QtTest>

namespace {

// What a window wears, in values a test can compare.
struct Worn
{
    QString styleSheet;
    QColor background;
    bool operator==(const Worn&) const = default;
};

// Reads the sheet set on the widget itself, not one inherited from a parent, plus its palette's
// window colour. A copy taken before an action can so be compared with one taken after it.
Worn wornBy(const QWidget* w)
{
    return { w->styleSheet(), w->palette().color(QPalette::Window) };
}

// Keeps the order of the list and one entry per window, so a comparison with repeated() checks the
// number of windows and the look of each at once.
QStringList lookNames(const QList<SkinnedWindow*>& windows)
{
    QStringList names;
    for (const SkinnedWindow* w : windows)
        names.append(w->look().name);
    return names;
}

// The round brackets pick the constructor that takes a count and a value: repeated("WinXP", 3)
// gives a list holding "WinXP" three times.
QStringList repeated(const QString& name, qsizetype n)
{
    return QStringList(n, name);
}

// Null and empty differ here. A null string leaves its section out, while an empty one writes the
// key with no value: settingsWith("", QString()) gives "[theme]\r\ncurrtheme=\r\n" and no
// [message] section.
QByteArray settingsWith(const QString& theme, const QString& message)
{
    QByteArray content;
    if (!theme.isNull())
        content += "[theme]\r\ncurrtheme=" + theme.toLatin1() + "\r\n";
    if (!message.isNull())
        content += "[message]\r\nshowmessage=" + message.toLatin1() + "\r\n";
    return content;
}

// The look's radio button in "Remote Options...", for each look; a test clicks it as a user would.
void addLookRows()
{
    // mainWindowInLook() fetches these two columns by name. The first holds the button's object
    // name, which it hands to findChild(); the second is the look name expected afterwards.
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("look");
    QTest::newRow("WinXP") << QStringLiteral("suiRadioButton1") << QStringLiteral("WinXP");
    QTest::newRow("Protein") << QStringLiteral("suiRadioButton2") << QStringLiteral("Protein");
    QTest::newRow("MacOS") << QStringLiteral("suiRadioButton3") << QStringLiteral("MacOS");
    QTest::newRow("DeepBlue") << QStringLiteral("suiRadioButton4") << QStringLiteral("DeepBlue");
}

// Starts the program, picks the row's look in "Remote Options..." and shows the main window in it.
TForm1* mainWindowInLook(TestApp& app)
{
    // QFETCH reads the row of the test now running, so a test that calls this needs a data
    // function with both columns. Failures come back as a null pointer, since a failing QVERIFY
    // returns without a value and cannot stand in a function that returns one; the callers check
    // the pointer.
    QFETCH(QString, radio);
    QFETCH(QString, look);
    app.start();
    if (!radio.isEmpty()) { // empty: the look the windows start in
        auto* button = app.w().form14->findChild<QRadioButton*>(radio);
        if (!button)
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    TForm1* main = app.w().form1;
    main->showWindow();
    // The pixel checks that follow need a window that is on the screen and in the right look. A
    // click that changed nothing is caught here, before colours of the wrong look are compared.
    if (!QTest::qWaitForWindowExposed(main) || main->look().name != look)
        return nullptr;
    return main;
}

// Colours that differ by little more than rounding.
bool near(const QColor& a, const QColor& b)
{
    // The tolerance holds for each channel separately and includes 10: red 200 and 210 are near,
    // 200 and 211 are not. Alpha is not compared.
    return qAbs(a.red() - b.red()) <= 10 && qAbs(a.green() - b.green()) <= 10 && qAbs(a.blue() - b.blue()) <= 10;
}

// The order is that of the buttons' numbers, the same as in addLookRows(): { false, true, false,
// false } means that "Protein" is marked.
QList<bool> marked(const TForm14* f)
{
    return { f->suiRadioButton1->isChecked(), f->suiRadioButton2->isChecked(), f->suiRadioButton3->isChecked(),
             f->suiRadioButton4->isChecked() };
}

} // namespace

// The class has no fields: each test builds its own TestApp and reaches the windows through it. Qt
// Test fills the rows of a test from the slot with the same name plus "_data", so the two names
// must change together.
class TestThemes : public QObject
{
    Q_OBJECT

private slots:
    void looksAreDistinct();
    void startAndLoadTheme_data();
    void startAndLoadTheme();
    void radioClickRestylesOptionsList_data();
    void radioClickRestylesOptionsList();
    void save_data();
    void save();
    void groupCaptionsClearOfFrameLine_data() { addLookRows(); }
    void groupCaptionsClearOfFrameLine();
    void menuBarInsideFrame_data();
    void menuBarInsideFrame();
    void disconnectBothWearsAccent_data() { addLookRows(); }
    void disconnectBothWearsAccent();
};

// Applies the looks one after another to the same windows and notes what the controls wear each
// time, since the next look overwrites it. The notes are then compared pair by pair.
void TestThemes::looksAreDistinct()
{
    TestApp app;
    app.start();
    const QList<SkinnedWindow*> windows = themeOptionsList(app.w());
    // A button and a radio button inside groups, to see that the look reaches into them.
    const QPushButton* groupedButton = app.w().form1->suiButton9;
    const QRadioButton* groupedRadio = app.w().form14->suiRadioButton1;
    // Guards the premise of the test: if the button moved out of its group box, its colours would
    // no longer show that a look reaches controls inside a group.
    QCOMPARE(groupedButton->parentWidget(), app.w().form1->suiGroupBox2);

    struct Seen
    {
        Worn window;
        QBrush buttonFace;
        QColor radioText;
    };
    // QMap keeps its keys sorted, which is why the expected list of names below is alphabetical
    // and not in the order of the radio buttons.
    QMap<QString, Seen> seen;
    for (const SkinLook& look : allSkinLooks()) {
        TForm14::applyTheme(look.name, windows);
        QCOMPARE(lookNames(windows), repeated(look.name, windows.size()));
        // Hidden windows dress their controls when shown; this is that moment.
        app.w().form1->ensurePolished();
        app.w().form14->ensurePolished();
        seen.insert(look.name,
                    { wornBy(app.w().form14), groupedButton->palette().brush(QPalette::Button),
                      groupedRadio->palette().color(QPalette::WindowText) });
        QCOMPARE(seen[look.name].window.background, look.background);
        QCOMPARE(seen[look.name].radioText, look.windowText);
    }
    QCOMPARE(seen.keys(), (QStringList { "DeepBlue", "MacOS", "Protein", "WinXP" }));
    const QStringList names = seen.keys();
    // Starting j after i compares each pair once and no look with itself: four names give six
    // pairs.
    for (qsizetype i = 0; i < names.size(); ++i) {
        for (qsizetype j = i + 1; j < names.size(); ++j) {
            const Seen& a = seen[names[i]];
            const Seen& b = seen[names[j]];
            const QByteArray pair = (names[i] + QLatin1Char('/') + names[j]).toLatin1();
            QVERIFY2(a.window.styleSheet != b.window.styleSheet, pair);
            QVERIFY2(a.window.background != b.window.background, pair);
            QVERIFY2(a.buttonFace != b.buttonFace, pair);
            QVERIFY2(a.radioText != b.radioText, pair);
            // From here on the definitions of the looks are compared, not what the widgets took
            // from them. These checks show that the values differ, not that they are painted.
            const SkinLook& la = *skinLookByName(names[i]);
            const SkinLook& lb = *skinLookByName(names[j]);
            // Two looks may share a frame colour or a border width, but not both.
            QVERIFY2(la.frameBorder != lb.frameBorder || la.borderWidth != lb.borderWidth, pair);
            QVERIFY2(la.titleStart != lb.titleStart, pair);
            QVERIFY2(la.menuBar != lb.menuBar, pair);
            QVERIFY2(la.groupCaption != lb.groupCaption, pair);
            QVERIFY2(la.editBorder != lb.editBorder, pair);
            QVERIFY2(la.indicatorMark != lb.indicatorMark, pair);
            QVERIFY2(la.accentButton != lb.accentButton, pair);
        }
    }
}

void TestThemes::startAndLoadTheme_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<bool>>("marks");
    QTest::addColumn<QString>("loaded"); // empty: "Load Theme" changes nothing

    const bool t = true, f = false;
    QTest::newRow("Protein") << QStringLiteral("Protein") << QList<bool> { f, t, f, f } << QStringLiteral("Protein");
    QTest::newRow("DeepBlue") << QStringLiteral("DeepBlue") << QList<bool> { f, f, f, t } << QStringLiteral("DeepBlue");
    QTest::newRow("WinXP") << QStringLiteral("WinXP") << QList<bool> { t, f, f, f } << QStringLiteral("WinXP");
    // QString() is null and leaves the [theme] section out; the literal "" in the next row is not
    // null and writes the key without a value. Both must end the same way: no button marked and
    // nothing loaded.
    QTest::newRow("no saved theme") << QString() << QList<bool> { f, f, f, f } << QString();
    QTest::newRow("empty") << QStringLiteral("") << QList<bool> { f, f, f, f } << QString();
    // Names are matched to the letter, so "macos" marks nothing although "MacOS" is a look. The
    // next row shows the same for a space inside the name.
    QTest::newRow("letter case differs") << QStringLiteral("macos") << QList<bool> { f, f, f, f } << QString();
    QTest::newRow("caption, not stored name") << QStringLiteral("Deep Blue") << QList<bool> { f, f, f, f } << QString();
}

void TestThemes::startAndLoadTheme()
{
    QFETCH(QString, stored);
    QFETCH(QList<bool>, marks);
    QFETCH(QString, loaded);
    TestApp app;
    // "Yes" keeps the modal message window from coming up during the start.
    app.writeSettings(settingsWith(stored, QStringLiteral("Yes")));
    app.start();
    const QList<SkinnedWindow*> options = themeOptionsList(app.w());
    const QList<SkinnedWindow*> load = themeLoadList(app.w());
    QCOMPARE(options.size(), 13);
    QCOMPARE(load.size(), 12);
    // form15 is left out of this list, though a click on a look's radio button restyles it. That
    // is why its look is checked by itself after the load.
    QVERIFY(!load.contains(app.w().form15));

    // Marked, not applied.
    QCOMPARE(marked(app.w().form14), marks);
    // With "Protein" saved, the second button is marked while all 13 windows still wear "WinXP":
    // the saved name takes effect on the click further down.
    QCOMPARE(lookNames(options), repeated(QStringLiteral("WinXP"), 13));
    QCOMPARE(app.w().form14->suiEdit1->text(), stored);

    // Taken before the click, for windows that loading must leave alone. Comparing sheet and
    // colour as well as the look's name catches a window that was restyled but kept its name.
    const Worn browser = wornBy(app.w().mainForm);
    const Worn about = wornBy(app.w().form10);
    const Worn message = wornBy(app.w().form16);
    const Worn printLogs = wornBy(app.w().form15);
    QTest::mouseClick(app.w().form1->suiButton9, Qt::LeftButton);

    // An empty value stands for a load that changes nothing, so the windows must still wear the
    // look they started in: "Deep Blue" expects "WinXP", "DeepBlue" expects "DeepBlue".
    const QString expected = loaded.isEmpty() ? QStringLiteral("WinXP") : loaded;
    QCOMPARE(lookNames(load), repeated(expected, 12));
    QCOMPARE(app.w().form15->look().name, QStringLiteral("WinXP"));
    QCOMPARE(wornBy(app.w().form15), printLogs);
    QCOMPARE(wornBy(app.w().mainForm), browser);
    QCOMPARE(wornBy(app.w().form10), about);
    QCOMPARE(wornBy(app.w().form16), message);
    QCOMPARE(app.w().form16->look().name, QStringLiteral("WinXP"));
    // A saved name that matches no look is passed over without a message to the user.
    QVERIFY(app.dialogs.shown.isEmpty());
}

void TestThemes::radioClickRestylesOptionsList_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("radio");
    QTest::addColumn<QString>("look");
    QTest::newRow("mouse") << "mouse" << 3 << "MacOS";
    QTest::newRow("accessibility tool's Toggle") << "toggle action" << 3 << "MacOS";
    // The saved "Protein" has marked button 2 without applying it. Clicking a marked radio button
    // does not emit toggled(), so a look that followed changes of state alone would stay "WinXP"
    // here.
    QTest::newRow("mouse on the button already marked") << "mouse" << 2 << "Protein";
}

// However a button gets marked, the look follows at once, and Save writes the look worn.
void TestThemes::radioClickRestylesOptionsList()
{
    QFETCH(QString, how);
    QFETCH(int, radio);
    QFETCH(QString, look);
    TestApp app;
    app.writeSettings(settingsWith(QStringLiteral("Protein"), QStringLiteral("Yes")));
    app.start();
    TForm14* form = app.w().form14;
    const Worn message = wornBy(app.w().form16);
    const Worn browser = wornBy(app.w().mainForm);
    const QList<QRadioButton*> radios { form->suiRadioButton1, form->suiRadioButton2, form->suiRadioButton3,
                                        form->suiRadioButton4 };
    // The rows count the buttons from 1, the list from 0: radio 3 is radios.at(2), the "MacOS"
    // button.
    QRadioButton* button = radios.at(radio - 1);
    if (how == QLatin1String("mouse")) {
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        form->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible && accessible->actionInterface());
        QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        // Qt carries this action out with toggle(), which emits toggled() but not clicked(). It is
        // the opposite of the row that clicks a marked button, so the look has to follow both ways
        // of marking.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    }

    QList<bool> expectedMarks(4, false);
    expectedMarks[radio - 1] = true;
    QCOMPARE(marked(form), expectedMarks);
    QCOMPARE(lookNames(themeOptionsList(app.w())), repeated(look, 13));
    QCOMPARE(app.w().form15->look().name, look);
    QCOMPARE(form->suiEdit1->text(), look);
    QCOMPARE(wornBy(app.w().form16), message);
    QCOMPARE(wornBy(app.w().mainForm), browser);
    if (how != QLatin1String("mouse")) {
        QTest::mouseClick(form->suiButton1, Qt::LeftButton); // Save
        QCOMPARE(IniFile(app.context.paths.settingsFile).readString("theme", "currtheme"), look);
        // The saving row ends here, because the rest relies on a settings file that still holds
        // the old choice.
        return;
    }
    // Not saved: the next start marks the old choice again, in "WinXP".
    QCOMPARE(IniFile(app.context.paths.settingsFile).readString("theme", "currtheme"), QStringLiteral("Protein"));
    // The old windows go before the second start, which reads the same settings file again. The
    // pointers taken above belong to the old windows, so the checks below ask app.w() anew.
    app.windows.reset();
    app.start();
    QCOMPARE(marked(app.w().form14), (QList<bool> { false, true, false, false }));
    QCOMPARE(app.w().form15->look().name, QStringLiteral("WinXP"));
}

void TestThemes::save_data()
{
    QTest::addColumn<QString>("storedTheme"); // null: no [theme] section
    QTest::addColumn<QString>("storedMessage"); // null: no [message] section
    QTest::addColumn<bool>("startsTicked");
    QTest::addColumn<bool>("tick"); // the user ticks the box before "Save"
    QTest::addColumn<int>("radio"); // 1..4 clicked before "Save", 0 none
    QTest::addColumn<QString>("savedTheme");
    QTest::addColumn<QString>("savedMessage"); // null: key absent afterwards

    // The rows follow one rule for the message: a ticked box at "Save" stores an empty value, an
    // unticked one leaves the stored value as it was. The box starts ticked for "No" alone.
    QTest::newRow("No ticks the box; Save empties it") << QStringLiteral("WinXP") << QStringLiteral("No") << true
                                                       << true << 0 << QStringLiteral("WinXP") << QStringLiteral("");
    QTest::newRow("empty value: unticked, nothing written to message")
        << QStringLiteral("MacOS") << QStringLiteral("") << false << false << 0 << QStringLiteral("MacOS")
        << QStringLiteral("");
    QTest::newRow("Yes kept when unticked") << QStringLiteral("Protein") << QStringLiteral("Yes") << false << false << 4
                                            << QStringLiteral("DeepBlue") << QStringLiteral("Yes");
    QTest::newRow("Yes turned back on by ticking") << QStringLiteral("Protein") << QStringLiteral("Yes") << false
                                                   << true << 2 << QStringLiteral("Protein") << QStringLiteral("");
    // The two keys part ways here: the theme is written even when there was none, as an empty
    // value, while the message key stays absent.
    QTest::newRow("no saved theme writes it empty")
        << QString() << QString() << false << false << 0 << QStringLiteral("") << QString();
    QTest::newRow("unknown name written back as read")
        << QStringLiteral("Aqua") << QStringLiteral("Sometimes") << false << false << 0 << QStringLiteral("Aqua")
        << QStringLiteral("Sometimes");
}

void TestThemes::save()
{
    QFETCH(QString, storedTheme);
    QFETCH(QString, storedMessage);
    QFETCH(bool, startsTicked);
    QFETCH(bool, tick);
    QFETCH(int, radio);
    QFETCH(QString, savedTheme);
    QFETCH(QString, savedMessage);
    TestApp app;
    app.writeSettings(settingsWith(storedTheme, storedMessage));
    // Without "Yes" the message window comes up modal first: closed by its title-bar button,
    // which stores nothing.
    QTimer::singleShot(0, [&app] {
        if (app.w().form16 && app.w().form16->isVisible())
            app.w().form16->close();
    });
    // The timer must be queued before this call. A modal window holds the start up until it is
    // closed, and the timer then fires inside that window's own event loop.
    app.start(false);
    TForm14* form = app.w().form14;
    QCOMPARE(form->suiCheckBox1->isChecked(), startsTicked);
    QCOMPARE(form->suiEdit2->text(), storedMessage.isNull() ? QString("") : storedMessage);
    // Sets the state instead of clicking: in the "No" row the box is ticked already, and a click
    // would untick it.
    if (tick)
        form->suiCheckBox1->setChecked(true);
    const QList<QRadioButton*> radios { form->suiRadioButton1, form->suiRadioButton2, form->suiRadioButton3,
                                        form->suiRadioButton4 };
    if (radio > 0)
        QTest::mouseClick(radios[radio - 1], Qt::LeftButton);

    QTest::mouseClick(form->suiButton1, Qt::LeftButton);

    const IniFile ini(app.context.paths.settingsFile);
    // The default value tells a missing key from one stored empty; without it both would read as
    // an empty string.
    QCOMPARE(ini.readString("theme", "currtheme", "<absent>"), savedTheme);
    QCOMPARE(ini.readString("message", "showmessage", "<absent>"), savedMessage.isNull() ? "<absent>" : savedMessage);
    QVERIFY(app.dialogs.shown.isEmpty());
}

void TestThemes::groupCaptionsClearOfFrameLine()
{
    TestApp app;
    TForm1* main = mainWindowInLook(app);
    QVERIFY(main);
    const SkinLook& look = main->look();
    const QList<QGroupBox*> groups = main->findChildren<QGroupBox*>();
    // The count also keeps the loop below from passing because it found no group box to look at.
    QCOMPARE(groups.size(), 5);
    for (const QGroupBox* group : groups) {
        // QGroupBox::initStyleOption() is protected, so the option is filled by hand. It has to
        // match what the box itself paints with, or the rectangles below would miss the real
        // caption and frame.
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.textAlignment = group->alignment();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect caption = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        const QRect frame = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, group);
        // The cut-out starts at the group's top left corner, so the two rectangles, which are in
        // the group's coordinates, index the image directly. This holds at a device pixel ratio of
        // 1.
        const QImage image = main->grab(QRect(group->mapTo(main, QPoint()), group->size())).toImage();
        const QByteArray where = group->objectName().toLatin1();

        // The caption sits across the frame's top line, drawn in the frame colour...
        QVERIFY2(caption.top() <= frame.top() && frame.top() <= caption.bottom(), where);
        // Sampled on the left line halfway down, well away from the caption, to prove that the
        // frame is really painted in this colour before its absence is checked.
        QVERIFY2(near(image.pixelColor(frame.left(), frame.center().y()), look.groupBorder), where);
        // ...which shows nowhere in the caption.
        for (int y = caption.top(); y <= caption.bottom(); ++y) {
            for (int x = caption.left(); x <= caption.right(); ++x) {
                QVERIFY2(!near(image.pixelColor(x, y), look.groupBorder),
                         where + " " + QByteArray::number(x) + "," + QByteArray::number(y));
            }
        }
    }
}

void TestThemes::menuBarInsideFrame_data()
{
    addLookRows();
    // The empty button name makes mainWindowInLook() skip the click, so the layout is also checked
    // in a window that was never restyled.
    QTest::newRow("at start, no look chosen") << QString() << QStringLiteral("WinXP");
}

void TestThemes::menuBarInsideFrame()
{
    TestApp app;
    TForm1* main = mainWindowInLook(app);
    QVERIFY(main);
    const auto* bar = main->findChild<QMenuBar*>(QStringLiteral("skinMenuBar"));
    QVERIFY(bar);
    const int b = main->look().borderWidth;
    // With a border of 4 in a window 400 wide, this spans x from 4 to 395, since right() of a
    // QRect is the last column inside it.
    const QRect inner = main->rect().adjusted(b, b, -b, -b);
    const QRect placed(bar->mapTo(main, QPoint()), bar->size());
    QVERIFY2(inner.contains(placed),
             qPrintable(QStringLiteral("%1 outside %2").arg(QDebug::toString(placed), QDebug::toString(inner))));
    QCOMPARE(placed.left(), inner.left());
    QCOMPARE(placed.right(), inner.right());
    QCOMPARE(placed.top(), b + main->look().titleHeight);
    // All of it shows: its holder is as high as the bar, and the bar as high as its items need.
    QCOMPARE(bar->parentWidget()->size(), bar->size());
    QVERIFY(bar->height() > 0);
    QCOMPARE(bar->height(), bar->sizeHint().height());
    // What shows: the right border keeps the frame colour along the menu bar's rows.
    const QImage image = main->grab().toImage();
    // Checks the columns right of the inner area, 396 to 399 in a window 400 wide with a border of
    // 4. A bar painted too wide would cover them even if its geometry looked right.
    for (int y = placed.top(); y <= placed.bottom(); ++y) {
        for (int x = inner.right() + 1; x < main->width(); ++x)
            QVERIFY2(near(image.pixelColor(x, y), main->look().frameBorder), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }
    // The items' captions are drawn.
    int text = 0;
    for (int y = placed.top(); y <= placed.bottom(); ++y) {
        for (int x = placed.left(); x <= placed.right(); ++x)
            text += near(image.pixelColor(x, y), main->look().menuText) ? 1 : 0;
    }
    QVERIFY2(text > 30, QByteArray::number(text));
}

void TestThemes::disconnectBothWearsAccent()
{
    TestApp app;
    TForm1* main = mainWindowInLook(app);
    QVERIFY(main);
    auto* button = main->findChild<QPushButton*>(QStringLiteral("suiButton19"));
    QVERIFY(button);
    const QImage face = button->grab().toImage();
    const QColor accent = main->look().accentButton;
    // Above and below the caption: the face alone.
    QCOMPARE(face.pixelColor(face.width() / 2, 3), accent);
    QCOMPARE(face.pixelColor(face.width() / 2, face.height() - 4), accent);
    QCOMPARE(face.pixelColor(20, face.height() / 2), accent);

    QVERIFY(button->font().bold());
    QCOMPARE(button->palette().color(QPalette::ButtonText), QColor(Qt::white));
    // The caption's strokes are white on the dark face.
    int white = 0;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x)
            white += near(face.pixelColor(x, y), Qt::white) ? 1 : 0;
    }
    QVERIFY2(white > 50, QByteArray::number(white));
}

// Builds a QApplication, which widgets need. The include after it brings in the meta-object code
// of a Q_OBJECT class that is defined in a .cpp file.
QTEST_MAIN(TestThemes)
#include "test_themes.moc"
