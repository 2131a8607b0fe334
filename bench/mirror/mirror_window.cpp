// A game folder of --files files on the PC and on the fake console, --changed of them changed on
// the PC, through the file browser window as a user does it: Connect, the folder, "Compare with PC
// Folder...", the checklist, Synchronize. Printed: the time from the Compare click to the
// checklist shown, from Synchronize to the log's summary line, the checklist's rows and the STORs
// in the fake console's command log: exactly the changed files move.
//
//   mirror_window [--files 500] [--changed 5] [--hold-ms 0]
//
// --hold-ms keeps the checklist open that long before Synchronize (to look at it).

#include "browser/browser_window.h"
#include "browser/sync_preview_window.h"
#include "peers.h"
#include "settings/connection_options_window.h"
#include "test_app.h"
#include "test_files.h"
#include "tree_common.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QtTest>

#include <cstdio>

namespace {

// The event loop run until done() holds, for ms at most; whether it came to hold. (The test
// library's waits sleep 10 ms between turns: too coarse for the times measured here.)
bool waitFor(const std::function<bool()>& done, int ms)
{
    qint64 stall = 0;
    bench::runLoopUntil(done, &stall, ms);
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int files = 500;
    int changed = 5;
    int holdMs = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--files" && hasValue)
            files = args[++i].toInt();
        else if (args[i] == "--changed" && hasValue)
            changed = args[++i].toInt();
        else if (args[i] == "--hold-ms" && hasValue)
            holdMs = args[++i].toInt();
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (files < 1 || changed < 1 || changed > files) {
        std::fprintf(stderr, "out of range: --changed 1 to --files\n");
        return 2;
    }
    FakeConsole console;
    if (!console.start()) {
        std::fprintf(stderr, "fake console: %s\n", qPrintable(console.errorString()));
        return 1;
    }
    QTemporaryDir local;
    const QString pc = local.filePath(QStringLiteral("Halo"));
    const QString there = console.root() + QStringLiteral("/E/Games/Halo");
    const QDateTime at = QDateTime::currentDateTimeUtc().addDays(-3);
    QStringList changedNames;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("/%1/%2%3.dat")
                                 .arg(i % 5 == 0 ? QStringLiteral("saves") : QStringLiteral("media/part%1").arg(i % 7))
                                 .arg(i % 5 == 0 ? QStringLiteral("slot") : QStringLiteral("chunk"))
                                 .arg(i, 3, 10, QLatin1Char('0'));
        const QByteArray data = patternData(500 + i * 13, quint32(i));
        if (!writeFile(pc + name, data) || !writeFile(there + name, data) || !setModified(pc + name, at)
            || !setModified(there + name, at))
            return 1;
    }
    for (int k = 0; k < changed; ++k) {
        const int i = (k * files) / changed + 3;
        const QString name = QStringLiteral("/%1/%2%3.dat")
                                 .arg(i % 5 == 0 ? QStringLiteral("saves") : QStringLiteral("media/part%1").arg(i % 7))
                                 .arg(i % 5 == 0 ? QStringLiteral("slot") : QStringLiteral("chunk"))
                                 .arg(i, 3, 10, QLatin1Char('0'));
        if (!writeFile(pc + name, patternData(20000 + k, quint32(k) + 77)))
            return 1;
        changedNames << name.mid(1);
    }

    TestApp program;
    TMainForm* form = program.startWithBrowser();
    if (!form)
        return 1;
    TForm3* options = program.w().form3;
    options->Edit1->setText(console.address());
    options->Edit2->setText(QStringLiteral("xbox"));
    options->Edit3->setText(QStringLiteral("xbox"));
    QTest::mouseClick(form->ConnectButton, Qt::LeftButton);
    if (!settle() || !form->IdFTP1->isOpen())
        return 1;
    form->CurrentDirEdit->setText(QStringLiteral("/E/Games/Halo"));
    QTest::mouseClick(form->ChDirButton, Qt::LeftButton);
    if (!settle())
        return 1;

    program.dialogs.answerFolder(pc);
    console.clearCommands();
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(form->CompareButton, Qt::LeftButton);
    if (!waitFor([&] { return form->SyncPreview && form->SyncPreview->isVisible(); }, 60000)) {
        std::fprintf(stderr, "no checklist\n");
        return 1;
    }
    const double compare = t.nsecsElapsed() / 1e9;
    SyncPreviewWindow* preview = form->SyncPreview;
    QStringList rows;
    for (int i = 0; i < preview->ChecklistView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = preview->ChecklistView->topLevelItem(i);
        rows << QStringLiteral("%1 %2%3").arg(item->text(0), item->text(1),
                                              item->checkState(0) == Qt::Checked ? QStringLiteral(" [ticked]") : QString());
    }
    if (holdMs > 0)
        QTest::qWait(holdMs);
    console.clearCommands();
    t.restart();
    QTest::mouseClick(preview->SynchronizeButton, Qt::LeftButton);
    QString summary;
    const bool ended = waitFor(
        [&] {
            for (const QString& line : form->DebugListBox->lines()) {
                if (line.startsWith(QLatin1String("Sent ")))
                    summary = line;
            }
            return !summary.isEmpty();
        },
        60000);
    const double sync = t.nsecsElapsed() / 1e9;
    QStringList stored = console.commands().filter(QRegularExpression(QStringLiteral("^STOR ")));
    stored.sort();
    std::printf("%d files on the PC and on the fake console (%s), %d changed on the PC\n", files,
                qPrintable(console.address()), changed);
    std::printf("Compare click to checklist shown: %.3f s; %s\n", compare, qPrintable(preview->SummaryLabel->text()));
    for (const QString& row : rows)
        std::printf("  %s\n", qPrintable(row));
    std::printf("Synchronize click to the log's summary: %.3f s; %s\n", sync,
                ended ? qPrintable(summary) : "no summary line");
    std::printf("STORs in the fake console's log: %d\n", int(stored.size()));
    for (const QString& line : stored)
        std::printf("  %s\n", qPrintable(line));
    bool exact = ended && stored.size() == changed;
    for (const QString& name : changedNames) {
        exact = exact && readFile(there + QLatin1Char('/') + name) == readFile(pc + QLatin1Char('/') + name);
    }
    std::printf("exactly the %d changed files moved: %s\n", changed, exact ? "yes" : "NO");
    return exact ? 0 : 3;
}
