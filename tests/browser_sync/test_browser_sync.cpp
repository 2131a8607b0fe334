// "Compare with PC Folder..." in the file browser: the checklist of differences, its options, and
// Synchronize moving the ticked rows only, driven through the window against the fake console.

#include "browser/browser_window.h"
#include "browser/sync_preview_window.h"
#include "peers.h"
#include "settings/connection_options_window.h"
#include "test_app.h"
#include "test_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QtTest>

// Builds a PC folder and a fake console folder that differ in known ways, then clicks through the
// browser window as a user would: connect, change directory, compare, tick, synchronize. The test
// checks three things in turn: the rows of the preview, the FTP commands the console received, and
// the files left on both sides. Helpers read the checklist and the browser's log as plain strings
// so that whole lists can be compared. The steps build on each other, since the preview exists
// only after a comparison and the row indices depend on its order.
class TestBrowserSync : public QObject
{
    Q_OBJECT

private slots:
    void checklistAndSynchronize();

private:
    TMainForm* form() { return m_app->w().mainForm; }
    QStringList browserLog() { return form()->DebugListBox->lines(); }
    // "action path" of each row, with " [x]" when ticked.
    static QStringList rowsOf(QTreeWidget* view)
    {
        QStringList rows;
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = view->topLevelItem(i);
            rows << QStringLiteral("%1 %2%3").arg(item->text(0), item->text(1),
                                                  item->checkState(0) == Qt::Checked ? QStringLiteral(" [x]") : QString());
        }
        return rows;
    }

    // Null until the test has its files in place and creates it, so form() and browserLog() may be
    // called only after that.
    std::unique_ptr<TestApp> m_app;
};

void TestBrowserSync::checklistAndSynchronize()
{
    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    QTemporaryDir local;
    const QString pc = local.filePath(QStringLiteral("Halo"));
    const QString there = console.root() + QStringLiteral("/E/Games/Halo");
    // 30 files the same; two changed on the PC, one new on the PC, one only on the console.
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("/saves/slot%1.sav").arg(i);
        QVERIFY(writeFile(pc + name, patternData(200 + i, i)));
        QVERIFY(writeFile(there + name, patternData(200 + i, i)));
    }
    // Each new text is 9 bytes against the 203 and 207 bytes it replaces, so the two saves differ
    // in size as well as content, and 28 of the 30 stay equal.
    QVERIFY(writeFile(pc + QStringLiteral("/saves/slot3.sav"), "changed 3"));
    QVERIFY(writeFile(pc + QStringLiteral("/saves/slot7.sav"), "changed 7"));
    QVERIFY(writeFile(pc + QStringLiteral("/maps/new.map"), "a new map"));
    QVERIFY(writeFile(there + QStringLiteral("/old.cfg"), "only on the console"));

    m_app = std::make_unique<TestApp>();
    m_app->start();
    TForm3* options = m_app->w().form3;
    options->Edit1->setText(console.address());
    options->Edit2->setText(QStringLiteral("xbox"));
    options->Edit3->setText(QStringLiteral("xbox"));
    form()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    QTest::mouseClick(form()->ConnectButton, Qt::LeftButton);
    QVERIFY(settle() && form()->IdFTP1->isOpen());
    form()->CurrentDirEdit->setText(QStringLiteral("/E/Games/Halo"));
    QTest::mouseClick(form()->ChDirButton, Qt::LeftButton);
    QVERIFY(settle());

    // The folder dialog's answer has to be ready before the click that asks for it.
    m_app->dialogs.answerFolder(pc);
    // Drops the commands of the login and the directory change, so that the counts below belong to
    // the comparison alone.
    console.clearCommands();
    QTest::mouseClick(form()->CompareButton, Qt::LeftButton);
    QTRY_VERIFY(form()->SyncPreview && form()->SyncPreview->isVisible());
    SyncPreviewWindow* preview = form()->SyncPreview;
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    // One listing per folder; nothing written.
    QCOMPARE(console.commands().filter(QRegularExpression(QStringLiteral("^MLSD "))).size(), 2);
    // The two listings are those of Halo and Halo/saves; maps is on the PC only, so the console
    // has no such folder to list.
    QVERIFY(console.commands().filter(QRegularExpression(QStringLiteral("^(STOR|DELE|MKD|RMD)"))).isEmpty());

    QCOMPARE(rowsOf(preview->ChecklistView),
             (QStringList{"upload maps [x]", "upload saves/slot3.sav [x]", "upload saves/slot7.sav [x]"}));
    QVERIFY(!preview->DeletionsCheck->isChecked());
    QTest::mouseClick(preview->DeletionsCheck, Qt::LeftButton);
    // The deletion is listed, and starts unticked.
    QCOMPARE(rowsOf(preview->ChecklistView), (QStringList{"upload maps [x]", "delete on the console old.cfg",
                                                          "upload saves/slot3.sav [x]", "upload saves/slot7.sav [x]"}));
    QCOMPARE(preview->SummaryLabel->text(), QStringLiteral("4 differences; 28 files the same."));
    // The user unticks one of the changed saves.
    preview->ChecklistView->topLevelItem(3)->setCheckState(0, Qt::Unchecked);

    // Row 3 is slot7.sav, because the deletion of old.cfg has moved the saves down by one. That
    // leaves maps and slot3.sav ticked.
    console.clearCommands();
    QTest::mouseClick(preview->SynchronizeButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(browserLog().filter(QRegularExpression(QStringLiteral("^Sent "))).size() == 1, 20000);
    QVERIFY(!preview->isVisible());
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(u'\n')));
    const QStringList stored = console.commands().filter(QRegularExpression(QStringLiteral("^STOR ")));
    QCOMPARE(stored.size(), 2); // maps/new.map and slot3.sav, under their temporary names
    QVERIFY(console.commands().filter(QRegularExpression(QStringLiteral("^DELE "))).isEmpty());
    QCOMPARE(readFile(there + QStringLiteral("/saves/slot3.sav")), QByteArray("changed 3"));
    QCOMPARE(readFile(there + QStringLiteral("/maps/new.map")), QByteArray("a new map"));
    QCOMPARE(readFile(there + QStringLiteral("/saves/slot7.sav")), patternData(207, 7));
    QVERIFY(QFile::exists(there + QStringLiteral("/old.cfg")));
    const QString summary = browserLog().filter(QRegularExpression(QStringLiteral("^Sent "))).constFirst();
    // The 18 bytes are "changed 3" and "a new map", 9 each. The unticked save and the unticked
    // deletion count neither as the same nor as failed.
    QVERIFY2(summary.contains(QRegularExpression(
                 QStringLiteral("^Sent 2 files \\(18 bytes\\) in [0-9.,]+ s; 28 already the same; 0 failed\\.$"))),
             qPrintable(summary));
}

QTEST_MAIN(TestBrowserSync)
#include "test_browser_sync.moc"
