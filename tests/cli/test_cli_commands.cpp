// The command classes run inside the test process, against the fake console: the arguments go to
// runCommandLine() with buffers for stdout and stderr, and each row reads what the command
// printed there and what the console received.

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/command_output.h"
#include "peers.h"
#include "services/app_services.h"
#include "services/console_list.h"
#include "services/core_services.h"
#include "services/queue_store.h"
#include "test_files.h"
#include "transfer/transfer_engine.h"

#include <QSignalSpy>

#include <QBuffer>
#include <QTimeZone>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// The two streams are kept apart so that a row can demand text on one and silence on the other.
struct Printed
{
    int exitCode = -1;
    QString out;
    QString err;
};

// One command line run in this process; terminal: whether stdout and stderr count as a terminal.
Printed runHere(const QStringList& arguments, bool terminal = false, int input = -1)
{
    // The buffers are declared before output, which is given their addresses, so they are still
    // there when it is destroyed.
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    CommandOutput output(&out, terminal, &err, terminal);
    // The descriptor that questions to the user are answered from. The default -1 is no valid
    // descriptor; existingAskedOnTheTerminal() passes one side of a pseudo terminal.
    output.setInput(input);
    Printed printed;
    printed.exitCode = runCommandLine(arguments, output);
    // Decoding as UTF-8 is what lets a row's pattern match a name such as café.sav.
    printed.out = QString::fromUtf8(out.data());
    printed.err = QString::fromUtf8(err.data());
    return printed;
}

struct Here
{
    // Members are destroyed in reverse order, so the console goes before the temporary folder is
    // removed with what the run left in it.
    QTemporaryDir home;
    FakeConsole console;
    // Builds the path only and creates nothing. The name has to be relative, since
    // QTemporaryDir::filePath() does not allow absolute ones.
    QString local(const QString& name) const { return home.filePath(name); }
    // The path must start with a slash, because it is joined to the root as it stands. It names
    // the file on this machine's disk, so looking at it sends nothing that would show up in
    // commands().
    QString onConsole(const QString& path) const { return console.root() + path; }
};

// One command line and what must come of it. commands() runs the parts in the order setup,
// arguments, exit code, patterns, check.
struct Row
{
    // Becomes the data tag in the test output, so each name should differ from the others.
    const char* name;
    // May be empty, as in the rows that need no files; commands() tests it before the call.
    std::function<void(Here&)> setup;
    // "{home}": the local folder. The console, its user and an absent settings file are added.
    QStringList arguments;
    // The rows use 0 for success, 1 for a command line that is refused, 3 for an item that failed
    // and 4 for a mirror that refuses to start.
    int exitCode;
    // The patterns are searched for, not matched against the whole text. An empty one therefore
    // accepts anything, "^$" accepts no visible text, and a bare phrase may stand anywhere in the
    // stream.
    const char* stdoutPattern;
    const char* stderrPattern;
    // Looks at the files and the commands received after the run. It is reached only when the exit
    // code and both patterns were right, and it may be empty.
    std::function<void(Here&)> check;
};

// A PC folder and a console folder that differ: a.bin the same; b.bin another size; sub/c.bin
// the same size, the PC's copy an hour newer; new.bin on the PC only, old.bin on the console only.
void differingFolders(Here& h)
{
    // A fixed time in UTC with whole seconds, so neither the time zone nor the moment of the run
    // changes which copy is newer.
    const QDateTime at(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    // Writes one name on both sides. A null array means the side lacks the file, which is not the
    // same as an empty file. pcNewer is in hours: 1 puts the PC's copy at 13:00 against the
    // console's 12:00.
    const auto both = [&](const QString& name, const QByteArray& pc, const QByteArray& console, int pcNewer) {
        if (!pc.isNull()) {
            QVERIFY(writeFile(h.local("pc/" + name), pc));
            QVERIFY(setModified(h.local("pc/" + name), at.addSecs(3600 * pcNewer)));
        }
        if (!console.isNull()) {
            QVERIFY(writeFile(h.onConsole("/e/pc/" + name), console));
            QVERIFY(setModified(h.onConsole("/e/pc/" + name), at));
        }
    };
    // Equal size and equal seed give equal bytes. An upload of all that differs is b.bin, new.bin
    // and sub/c.bin: 2000 + 400 + 3000 = 5400 bytes, the "5.4 kB" in the rows below.
    both("a.bin", patternData(1000, 1), patternData(1000, 1), 0);
    both("b.bin", patternData(2000, 2), patternData(1500, 2), 0);
    // Same size but seeds 3 and 9, so the content tells a check whose copy ended up on each side.
    both("sub/c.bin", patternData(3000, 3), patternData(3000, 9), 1);
    both("new.bin", patternData(400, 4), QByteArray(), 0);
    both("old.bin", QByteArray(), patternData(500, 5), 0);
}

// The commands that change the console: none of them on a dry run.
QStringList changes(const FakeConsole& console)
{
    // Listing and reading commands such as MLSD and RETR do not match, so a run that only looks
    // gives an empty list.
    return console.commands().filter(QRegularExpression("^(STOR|APPE|DELE|RMD|MKD|RNFR|RNTO|SITE)"));
}

// A 200,000-byte file in full on one side and its first 150,000 bytes under the real name on
// the other (the console's for an upload, the PC's for a download), spoiled as asked.
enum class Spoil { None, Head, Tail };
// Long enough for the two compared blocks to lie apart: with a resume point of 150,000 the first
// covers bytes 0 to 65,535 and the second bytes 84,464 to 149,999.
const QByteArray ResumeSource = patternData(200000, 21);

// Returns the setup for one row. The lambda captures by value because it runs long after this call
// has returned.
std::function<void(Here&)> resumeSetup(bool upload, Spoil spoil)
{
    return [upload, spoil](Here& h) {
        QByteArray part = ResumeSource.left(150000);
        // Each spoiled stretch falls in just one compared block: bytes 0 to 99 in the first, bytes
        // 149,000 to 149,099 in the last. Replacing 100 bytes by 100 keeps the length, so the
        // resume point stays at 150,000.
        if (spoil == Spoil::Head)
            part.replace(0, 100, QByteArray(100, 'x'));
        else if (spoil == Spoil::Tail)
            part.replace(149000, 100, QByteArray(100, 'x'));
        // The whole file goes to the side that is read from, the shortened one to the side that is
        // written to.
        QVERIFY(writeFile(upload ? h.local("big.bin") : h.onConsole("/e/big.bin"), ResumeSource));
        QVERIFY(writeFile(upload ? h.onConsole("/e/big.bin") : h.local("big.bin"), part));
    };
}

// The copy is whole and right; `resumed` names the command that shows how it went (for an
// upload its STOR, to the real name when resumed; for a download the REST at the resume point,
// none when fetched whole).
std::function<void(Here&)> resumeCheck(bool upload, const char* resumed)
{
    // Only the pointer is captured, so the text must outlive the row; the callers pass string
    // literals. A null pointer stands for a download fetched whole.
    return [upload, resumed](Here& h) {
        QCOMPARE(readFile(upload ? h.onConsole("/e/big.bin") : h.local("big.bin")), ResumeSource);
        // Neither side may keep a temporary file, whichever way the transfer went.
        QVERIFY(!QFile::exists(h.local("big.bin.part")) && !QFile::exists(h.onConsole("/e/big.bin.part")));
        const QStringList commands = h.console.commands();
        if (upload) {
            // The whole list is compared, so a second STOR or any APPE fails the row as well as a
            // wrong name does.
            QCOMPARE(commands.filter(QRegularExpression("^(STOR|APPE) ")), QStringList{QString::fromLatin1(resumed)});
        } else if (resumed) {
            // Finding the REST anywhere is enough here; the content was compared above.
            QVERIFY2(commands.contains(QString::fromLatin1(resumed)), qPrintable(commands.join(' ')));
        } else {
            // Fetched whole: the last RETR starts at byte 0 (no REST right before it).
            const qsizetype last = commands.lastIndexOf(QRegularExpression("RETR .*"));
            // Greater than 0, not just found: the next check reads the entry before it. A missing
            // RETR gives -1 and fails here too.
            QVERIFY(last > 0);
            // REST 0 is let through, since it also starts at the first byte.
            QVERIFY2(!commands.at(last - 1).startsWith("REST ") || commands.at(last - 1) == "REST 0",
                     qPrintable(commands.join(' ')));
        }
    };
}

// Builds the table anew on each call. commands_data() hands out indexes and commands() looks them
// up in a second copy, so the order must be the same every time.
QList<Row> rows()
{
    // The two console files are 70,000 and 5,000 bytes, which is the "75.0 kB" of the summary row
    // (1 kB is 1000 bytes here).
    const auto files = [](Here& h) {
        QVERIFY(writeFile(h.onConsole("/c/save.bin"), patternData(70000, 3)));
        QVERIFY(writeFile(h.onConsole("/c/Games/Halo/default.xbe"), patternData(5000, 1)));
        QVERIFY(writeFile(h.local("up/one.bin"), patternData(12345, 4)));
    };
    return {
        { "ls prints the listing on its stdout",
          files,
          { "ls", "/c" },
          0,
          "^drwx.* Games\\n-rw.* save\\.bin\\n$",
          "^$",
          {} },
        { "get moves the file on the console's engine",
          files,
          { "get", "/c/save.bin", "{home}/in/" },
          0,
          "^$",
          "",
          [](Here& h) { QCOMPARE(readFile(h.local("in/save.bin")), patternData(70000, 3)); } },
        { "put -r into a folder it makes",
          files,
          { "put", "-r", "{home}/up", "/e/new" },
          0,
          "^$",
          "",
          [](Here& h) { QCOMPARE(readFile(h.onConsole("/e/new/up/one.bin")), patternData(12345, 4)); } },
        { "a failed item is named on its stderr, exit 3",
          files,
          { "rm", "/c/nothere" },
          3,
          "^$",
          "^quorvane-remote-cli: /c/nothere: 550[^\\n]*\\n$",
          {} },
        { "raw prints the reply",
          {},
          { "raw", "NOOP" },
          0,
          "^200 [^\\n]*\\n$",
          "^$",
          [](Here& h) { QVERIFY(h.console.commands().contains("NOOP")); } },
        { "the wrong number of arguments names the command's help",
          {},
          { "mv", "/c/a" },
          1,
          "^$",
          "^quorvane-remote-cli: mv: wrong number of arguments\\. Try 'quorvane-remote-cli mv --help'\\.\\n$",
          [](Here& h) { QCOMPARE(h.console.commands(), QStringList()); } },
        { "an option of another command is refused",
          {},
          { "ls", "-r", "/c" },
          1,
          "^$",
          "ls: --recursive is not an option of this command\\.",
          [](Here& h) { QCOMPARE(h.console.commands(), QStringList()); } },
        { "a command's own check runs before anything is sent",
          {},
          { "tray", "shut" },
          1,
          "^$",
          "tray takes open or close\\.",
          {} },
        { "evox-ini checks its words",
          {},
          { "evox-ini", "get", "Menu", "Title", "Extra" },
          1,
          "^$",
          "get SECTION KEY, or set SECTION KEY VALUE\\.",
          {} },
        {"a word that is no command, with --help, prints no help", {}, {"teleport", "--help"}, 1, "^$",
         "^quorvane-remote-cli: unknown command: teleport\\n$", {}},
        {"an empty local name is refused before anything is sent", files, {"get", "/c/save.bin", ""}, 1, "^$",
         "get: LOCAL is empty", [](Here& h) {
             QCOMPARE(h.console.commands(), QStringList());
             // An empty name with the temporary suffix added would be ".part" in the working
             // folder, so that file must not have appeared.
             QVERIFY(!QFile::exists(".part"));
         }},
        {"a transfer run ends with its summary", files, {"get", "/c/save.bin", "/c/Games/Halo/default.xbe", "{home}/in"},
         0, "^$",
         "^quorvane-remote-cli: Received 2 files \\(75\\.0 kB\\) in \\d+\\.\\d s; 0 already the same; 0 failed\\.\\n$", {}},
        {"put sends a name outside printable ASCII and onto a cache drive, each noted",
         [](Here& h) { QVERIFY(writeFile(h.local(QStringLiteral("up/caf\u00e9.sav")), "save")); },
         {"put", QStringLiteral("{home}/up/caf\u00e9.sav"), "/x/cache"}, 0, "^$",
         "^quorvane-remote-cli: Note: [^\\n]*caf\u00e9\\.sav \\(characters outside printable ASCII; onto X:, a game "
         "cache the console may clear\\)\\n",
         [](Here& h) { QCOMPARE(readFile(h.onConsole(QStringLiteral("/x/cache/caf\u00e9.sav"))), QByteArray("save")); }},
        {"mirror -R --dry-run prints one line per action and changes nothing", differingFolders,
         {"mirror", "-R", "--dry-run", "--delete", "{home}/pc", "/e/pc"}, 0,
         "^upload b\\.bin: size differs\n"
         "upload new\\.bin: only on the PC\n"
         "delete on the console old\\.bin: not on the PC\n"
         "upload sub/c\\.bin: newer on the PC\n$",
         "^quorvane-remote-cli: Would send 3 files \\(5\\.4 kB\\), delete 1 file; 1 already the same\\.\n$",
         [](Here& h) {
             QCOMPARE(changes(h.console), QStringList());
             // The two folders are /e/pc and /e/pc/sub.
             QCOMPARE(h.console.commands().filter(QRegularExpression("^MLSD ")).size(), 2); // one per folder
             // Still the console's 1500 bytes, not the PC's 2000.
             QCOMPARE(readFile(h.onConsole("/e/pc/b.bin")), patternData(1500, 2));
         }},
        {"mirror -R sends only what differs and says what it did", differingFolders,
         {"mirror", "-R", "{home}/pc", "/e/pc"}, 0, "^$",
         "^quorvane-remote-cli: Sent 3 files \\(5\\.4 kB\\) in \\d+\\.\\d s; 1 already the same; 0 failed\\.\n$",
         [](Here& h) {
             // Sorted because the row is about which files are sent, not in which order.
             QStringList sent = h.console.commands().filter(QRegularExpression("^STOR "));
             sent.sort();
             QCOMPARE(sent, QStringList({"STOR /e/pc/b.bin.part", "STOR /e/pc/new.bin.part", "STOR /e/pc/sub/c.bin.part"}));
             // Seed 3 is the PC's content; the console's copy had the same size, so only the bytes
             // show that it was replaced.
             QCOMPARE(readFile(h.onConsole("/e/pc/sub/c.bin")), patternData(3000, 3));
             QCOMPARE(readFile(h.onConsole("/e/pc/b.bin")), patternData(2000, 2));
             // Without --delete what the PC lacks stays.
             QCOMPARE(readFile(h.onConsole("/e/pc/old.bin")), patternData(500, 5));
         }},
        {"mirror -R --delete deletes what the PC lacks", differingFolders,
         {"mirror", "-R", "--delete", "--only-missing", "{home}/pc", "/e/pc"}, 0, "^$",
         "^quorvane-remote-cli: Sent 1 file \\(400 B\\), deleted 1 file in [^\n]*; 3 already the same; 0 failed\\.\n$",
         [](Here& h) {
             QVERIFY(!QFile::exists(h.onConsole("/e/pc/old.bin")));
             QCOMPARE(h.console.commands().filter(QRegularExpression("^STOR ")), QStringList({"STOR /e/pc/new.bin.part"}));
             // b.bin differs but is not missing, so --only-missing leaves it. The summary counts
             // it, a.bin and sub/c.bin as the 3 already the same.
             QCOMPARE(readFile(h.onConsole("/e/pc/b.bin")), patternData(1500, 2));
         }},
        {"mirror --max-delete refuses when it would delete more: nothing sent or deleted", differingFolders,
         {"mirror", "-R", "--delete", "--max-delete", "0", "{home}/pc", "/e/pc"}, 4, "^$",
         "^quorvane-remote-cli: Refused: it would delete 1 file, more than --max-delete 0; nothing was sent or deleted\\.\n$",
         [](Here& h) {
             // The one deletion, old.bin, is over the limit of 0, and the refusal also holds back
             // the three uploads that would have been allowed.
             QCOMPARE(changes(h.console), QStringList());
             QVERIFY(QFile::exists(h.onConsole("/e/pc/old.bin")));
         }},
        {"mirror without -R fetches what differs and deletes on the PC with --delete", differingFolders,
         {"mirror", "--delete", "--size-only", "{home}/pc", "/e/pc"}, 0, "^$",
         "^quorvane-remote-cli: Received 2 files \\(2\\.0 kB\\), deleted 1 file in [^\n]*; 2 already the same; 0 failed\\.\n$",
         [](Here& h) {
             // Received are b.bin with 1500 bytes and old.bin with 500, the "2.0 kB" of the
             // summary.
             QCOMPARE(readFile(h.local("pc/b.bin")), patternData(1500, 2));
             QCOMPARE(readFile(h.local("pc/old.bin")), patternData(500, 5));
             QVERIFY(!QFile::exists(h.local("pc/new.bin")));
             // Sizes alone: the newer PC copy of the same size stays.
             QCOMPARE(readFile(h.local("pc/sub/c.bin")), patternData(3000, 3));
             // The console is only the source here, so even with --delete it gets no changing
             // command.
             QCOMPARE(changes(h.console), QStringList());
         }},
        {"mirror --exclude and --include choose the files that take part", differingFolders,
         {"mirror", "-R", "--dry-run", "--include", "*.bin", "--exclude", "sub", "--exclude", "n*", "{home}/pc", "/e/pc"},
         0, "^upload b\\.bin: size differs\n$", "", {}},
        {"mirror -R --only-newer leaves a copy that is not older", differingFolders,
         {"mirror", "-R", "--dry-run", "--only-newer", "{home}/pc", "/e/pc"}, 0,
         "^upload new\\.bin: only on the PC\nupload sub/c\\.bin: newer on the PC\n$", "", {}},
        {"mirror -R into a folder the console lacks makes it",
         [](Here& h) { QVERIFY(writeFile(h.local("pc/Game/default.xbe"), patternData(5000, 1))); },
         {"mirror", "-R", "{home}/pc", "/e/New/Games"}, 0, "^$", "^quorvane-remote-cli: Sent 1 file ",
         [](Here& h) { QCOMPARE(readFile(h.onConsole("/e/New/Games/Game/default.xbe")), patternData(5000, 1)); }},
        {"mirror -R refuses names that do not fit, and sends nothing",
         [](Here& h) {
             // This one would fit. It is there to show that a single unfit name stops the whole
             // run, not just its own file.
             QVERIFY(writeFile(h.local("pc/ok.bin"), "fits"));
             QVERIFY(writeFile(h.local("pc/a_name_that_is_much_too_long_for_the_console.xbe"), "no"));
         },
         {"mirror", "-R", "{home}/pc", "/e/pc"}, 4, "^$", "Refused: 1 of the entries do not fit",
         [](Here& h) { QCOMPARE(h.console.commands().filter(QRegularExpression("^STOR ")), QStringList()); }},
        {"mirror -R --skip-unfit leaves out what does not fit",
         [](Here& h) {
             // The same two files as in the row before; with --skip-unfit the fitting one is sent
             // and the exit code is 0.
             QVERIFY(writeFile(h.local("pc/ok.bin"), "fits"));
             QVERIFY(writeFile(h.local("pc/a_name_that_is_much_too_long_for_the_console.xbe"), "no"));
         },
         {"mirror", "-R", "--skip-unfit", "{home}/pc", "/e/pc"}, 0, "^$", "Skipped [^\n]*a_name_that",
         [](Here& h) { QCOMPARE(h.console.commands().filter(QRegularExpression("^STOR ")), QStringList{"STOR /e/pc/ok.bin.part"}); }},
        {"mirror -R of a PC folder that is not there is refused before anything is sent", {},
         {"mirror", "-R", "{home}/nothere", "/e/pc"}, 1, "^$", "mirror: [^\n]*nothere is not a folder",
         [](Here& h) { QCOMPARE(h.console.commands(), QStringList()); }},
        // -c onto a file under its real name (not a .part of ours): resumed only when the bytes
        // before the resume point match the source, else sent whole under the temporary name.
        {"put -c onto a real-name file whose bytes match: resumed", resumeSetup(true, Spoil::None),
         {"put", "-c", "{home}/big.bin", "/e"}, 0, "^$", "^(?!.*not resumed)",
         resumeCheck(true, "STOR /e/big.bin")},
        {"put -c onto one whose first 100 bytes differ: sent whole", resumeSetup(true, Spoil::Head),
         {"put", "-c", "{home}/big.bin", "/e"}, 0, "^$",
         "/e/big\\.bin is not resumed: its first 65,536 bytes differ; it is sent whole\\.",
         resumeCheck(true, "STOR /e/big.bin.part")},
        {"put -c onto one whose tail differs: sent whole", resumeSetup(true, Spoil::Tail),
         {"put", "-c", "{home}/big.bin", "/e"}, 0, "^$",
         "/e/big\\.bin is not resumed: the 65,536 bytes before byte 150,000 differ; it is sent whole\\.",
         resumeCheck(true, "STOR /e/big.bin.part")},
        {"get -c onto a real-name file whose bytes match: resumed", resumeSetup(false, Spoil::None),
         {"get", "-c", "/e/big.bin", "{home}/big.bin"}, 0, "^$", "^(?!.*not resumed)",
         resumeCheck(false, "REST 150000")},
        {"get -c onto one whose first 100 bytes differ: fetched whole", resumeSetup(false, Spoil::Head),
         {"get", "-c", "/e/big.bin", "{home}/big.bin"}, 0, "^$",
         "big\\.bin is not resumed: its first 65,536 bytes differ; it is fetched whole\\.", resumeCheck(false, {})},
        {"get -c onto one whose tail differs: fetched whole", resumeSetup(false, Spoil::Tail),
         {"get", "-c", "/e/big.bin", "{home}/big.bin"}, 0, "^$",
         "big\\.bin is not resumed: the 65,536 bytes before byte 150,000 differ; it is fetched whole\\.",
         resumeCheck(false, {})},
        {"put without -c or --existing, and no terminal to ask on, leaves a file in the way",
         [](Here& h) {
             // The two copies differ in size and content, so the skip is not a case of "already
             // the same". runHere() passes no terminal by default, which leaves nobody to ask.
             QVERIFY(writeFile(h.local("up/save.bin"), patternData(5000, 1)));
             QVERIFY(writeFile(h.onConsole("/e/save.bin"), patternData(3000, 2)));
         },
         {"put", "{home}/up/save.bin", "/e"}, 0, "^$", "0 files \\([^\\n]*; 1 skipped; 0 failed",
         [](Here& h) {
             QCOMPARE(readFile(h.onConsole("/e/save.bin")), patternData(3000, 2));
             QCOMPARE(h.console.commands().filter(QRegularExpression("^STOR ")), QStringList());
         }},
        { "scan takes no console",
          {},
          { "scan", "--yes", "--console", "127.0.0.1" },
          1,
          "^$",
          "scan looks for consoles; it takes no console\\.",
          {} },
    };
}

} // namespace

// Qt Test runs the private slots by name: a slot ending in _data fills the table for the slot it
// is named after, and initTestCase() runs once before them all.
class TestCliCommands : public QObject
{
    Q_OBJECT

private slots:
    // The commands run in this process and read its environment, so one setting serves every test.
    // mirrorComparesEachConsoleOnItsOwn() changes it for its two runs and puts this value back.
    void initTestCase() { qputenv("QR_PASSWORD", "xbox"); }
    void commands_data();
    void commands();
    void everyCommandHasItsHelp();
    void terminalOutputLosesControls();
    void queueListRunClear();
    void mirrorComparesEachConsoleOnItsOwn();
    void existingAskedOnTheTerminal_data();
    void existingAskedOnTheTerminal();
};

void TestCliCommands::commands_data()
{
    // Only the index travels through Qt's test table; the functions of a row stay in rows().
    QTest::addColumn<int>("row");
    const QList<Row> table = rows();
    for (int i = 0; i < table.size(); ++i)
        QTest::newRow(table.at(i).name) << i;
}

void TestCliCommands::commands()
{
    QFETCH(int, row);
    const Row r = rows().at(row);
    // Each row gets a folder and a console of its own, so nothing one row writes or sends is seen
    // by the next.
    Here h;
    QVERIFY(h.home.isValid());
    QVERIFY2(h.console.start(), qPrintable(h.console.errorString()));
    // The files are in place before the command starts. A QVERIFY that fails inside setup leaves
    // only the setup: the row counts as failed, but the command still runs.
    if (r.setup)
        r.setup(h);
    QStringList arguments;
    // Taken by value because replace() changes the string in place and the row is const.
    // "{home}/in/" becomes the temporary folder's path followed by "/in/".
    for (QString a : r.arguments)
        arguments << a.replace(QLatin1String("{home}"), h.home.path());
    // The file is never created, so the run finds no console in its settings and uses the one
    // named on the command line.
    arguments << "--settings" << h.local("absent.ini");
    // scan accepts no console, and its row brings its own --console to show that.
    if (!arguments.contains("scan"))
        arguments << "--console" << h.console.address() << "--user"
                  << "xbox";
    const Printed p = runHere(arguments);
    // Put together before the checks, so any failure shows the command line and both streams. The
    // three-argument arg() fills the places in one pass, so a "%1" in the output is not taken for
    // a place.
    const QString shown = QStringLiteral("%1\nstdout:\n%2\nstderr:\n%3").arg(arguments.join(' '), p.out, p.err);
    QVERIFY2(p.exitCode == r.exitCode,
             qPrintable(QStringLiteral("exit %1, not %2: %3").arg(p.exitCode).arg(r.exitCode).arg(shown)));
    QVERIFY2(QRegularExpression(QString::fromUtf8(r.stdoutPattern)).match(p.out).hasMatch(), qPrintable(shown));
    QVERIFY2(QRegularExpression(QString::fromUtf8(r.stderrPattern)).match(p.err).hasMatch(), qPrintable(shown));
    if (r.check)
        r.check(h);
}

// The table is what the help lists and what COMMAND --help answers: a command added to it
// is reachable by its name at once.
void TestCliCommands::everyCommandHasItsHelp()
{
    // Neither this call nor the one per command names a console: help has to work without one.
    const Printed general = runHere({ "--help" });
    QCOMPARE(general.exitCode, 0);
    // With an empty table the loop below would pass without checking anything.
    QVERIFY(!commandTable().isEmpty());
    for (const auto& command : commandTable()) {
        const QString name = command->name();
        // The name must stand at an indent of two and end at a space or a line end, so a longer
        // name that begins the same way does not count. Escaping keeps characters such as the
        // hyphen in evox-ini literal.
        QVERIFY2(QRegularExpression(QStringLiteral("\\n  %1( |\\n)").arg(QRegularExpression::escape(name)))
                     .match(general.out)
                     .hasMatch(),
                 qPrintable(name));
        const Printed own = runHere({ name, "--help" });
        QCOMPARE(own.exitCode, 0);
        QVERIFY2(own.out.startsWith(QStringLiteral("Usage: quorvane-remote-cli [OPTIONS] %1").arg(name)),
                 qPrintable(own.out));
        // The first three words are enough to recognise the description, and a line break further
        // on in the help does not matter.
        QVERIFY(own.out.contains(command->info().description.section(QLatin1Char(' '), 0, 2)));
        QCOMPARE(own.err, QString());
    }
}

// A stream that is a terminal gets the console's text without its control characters; one that
// is not gets the bytes as they came.
void TestCliCommands::terminalOutputLosesControls()
{
    Here h;
    QVERIFY2(h.console.start(), qPrintable(h.console.errorString()));
    // ESC followed by [2J is the terminal sequence that clears the screen. The hex escape ends at
    // the bracket, which is no hex digit.
    QVERIFY(writeFile(h.onConsole("/c/bad\x1b[2Jname.bin"), "x"));
    const QStringList arguments {
        "ls", "/c", "--settings", h.local("absent.ini"), "--console", h.console.address(), "--user", "xbox"
    };
    const Printed piped = runHere(arguments, false);
    QCOMPARE(piped.exitCode, 0);
    QVERIFY2(piped.out.contains("bad\x1b[2Jname.bin"), qPrintable(piped.out));
    const Printed shown = runHere(arguments, true);
    QCOMPARE(shown.exitCode, 0);
    // Only the ESC turns into a question mark; the "[2J" after it is plain text and stays,
    // harmless without it.
    QVERIFY2(shown.out.contains("bad?[2Jname.bin") && !shown.out.contains('\x1b'), qPrintable(shown.out));
}

namespace {

// The settings' console with a kept queue of its own, as the window program leaves it.
struct KeptQueue
{
    // Opens the queue file next to the settings file and returns once the store has reported, or
    // after five seconds. The object holds the file until it is destroyed, so its scope decides
    // when a command may run the queue.
    explicit KeptQueue(const QString& settingsFile)
    {
        // The paths are filled in first because CoreServices is constructed from services.
        services.paths.settingsFile = settingsFile;
        services.paths.secretKeyDir = QFileInfo(settingsFile).absolutePath() + QStringLiteral("/keys");
        core = std::make_unique<CoreServices>(services);
        store = &core->keepQueue(QFileInfo(settingsFile).absolutePath() + QStringLiteral("/queue.sqlite3"));
        // The spy exists before open() is called, so a signal sent during the call is not missed;
        // wait() is needed only when none has come yet.
        QSignalSpy opened(store, &QueueStore::opened);
        store->open();
        if (opened.isEmpty())
            opened.wait(5000);
    }
    TransferEngine& engine() { return core->consoles().current()->transfers(); }
    // Declared before core and so destroyed after it, as core was built from it.
    AppServices services;
    std::unique_ptr<CoreServices> core;
    // Points at the store that keepQueue() returned a reference to; it is not deleted here.
    QueueStore* store = nullptr;
};

} // namespace

// queue list, run and clear over the file the window program keeps; a copy of the program that
// owns the file is not run over.
void TestCliCommands::queueListRunClear()
{
    Here h;
    QVERIFY2(h.console.start(), qPrintable(h.console.errorString()));
    for (const char* name : { "a.bin", "b.bin" })
        QVERIFY(writeFile(h.onConsole(QStringLiteral("/e/") + QLatin1String(name)), patternData(40000, 5)));
    const QString settings = h.local("settings.ini");
    // One console, with its login, which the queue commands below get from this file alone: they
    // are given no --console. The list shows it as "Console 1".
    QVERIFY(writeFile(settings, "[evo]\r\nxboxip=" + h.console.address().toUtf8() + "\r\nxboxuser=xbox\r\nxboxpass=xbox\r\n"));
    QVERIFY(QDir().mkpath(h.local("in")));
    // Queues two downloads and lets the program go at the closing brace, which gives up the file.
    // The transfers stay in it unfinished, as after closing the window.
    const auto leave = [&] {
        KeptQueue program(settings);
        for (const char* name : { "a.bin", "b.bin" })
            program.engine().addDownload(QStringLiteral("/e/") + QLatin1String(name), false, 40000,
                                         h.local(QStringLiteral("in/") + QLatin1String(name)));
    };
    leave();
    const QStringList with { "--settings", settings };

    Printed list = runHere(QStringList { "queue", "list" } + with);
    QCOMPARE(list.exitCode, 0);
    // The columns are separated by tabs: console, direction, size, source, destination. The rows
    // come in the order they were added.
    QVERIFY2(QRegularExpression("^Console 1\tdown\t40000\t/e/a\\.bin\t[^\n]*in/a\\.bin\n"
                                "Console 1\tdown\t40000\t/e/b\\.bin\t[^\n]*in/b\\.bin\n$")
                 .match(list.out)
                 .hasMatch(),
             qPrintable(list.out));
    // The note goes to stderr, so stdout holds nothing but the listing.
    QVERIFY2(list.err.contains("2 transfers were left unfinished"), qPrintable(list.err));
    {
        // The window program runs and owns the file: its queue is not run twice.
        KeptQueue owner(settings);
        // Runs while owner is alive. The end of the block releases the file, and the same command
        // then succeeds below.
        const Printed refused = runHere(QStringList { "queue", "run" } + with);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("another running copy of the program"), qPrintable(refused.err));
        QVERIFY(!h.console.commands().contains("RETR /e/a.bin"));
    }
    const Printed run = runHere(QStringList { "queue", "run" } + with);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(readFile(h.local("in/a.bin")), patternData(40000, 5));
    QCOMPARE(readFile(h.local("in/b.bin")), patternData(40000, 5));
    list = runHere(QStringList { "queue", "list" } + with);
    // Finished transfers have left the queue, and the remark that it is empty goes to stderr.
    QCOMPARE(list.out, QString());
    QVERIFY2(list.err.contains("The queue is empty."), qPrintable(list.err));

    // Without this the files of the first run would still be there, and the check at the end could
    // not tell that the cleared transfers stayed undone.
    QVERIFY(QFile::remove(h.local("in/a.bin")) && QFile::remove(h.local("in/b.bin")));
    leave();
    // Forgets the RETRs of the first run, so that the count at the end covers only what follows
    // clear.
    h.console.clearCommands();
    const Printed cleared = runHere(QStringList { "queue", "clear" } + with);
    QCOMPARE(cleared.exitCode, 0);
    QVERIFY2(cleared.err.contains("2 transfers taken off the queue."), qPrintable(cleared.err));
    QCOMPARE(runHere(QStringList { "queue", "list" } + with).out, QString());
    // An empty queue is not an error.
    QCOMPARE(runHere(QStringList { "queue", "run" } + with).exitCode, 0);
    QVERIFY(!QFile::exists(h.local("in/a.bin")));
    QCOMPARE(h.console.commands().filter("RETR").size(), 0);
}

// mirror -R onto two consoles at once, one answering MLSD (the fake console), one LIST only
// (vsftpd): each gets what it lacks, nothing more; a dry run sends neither anything.
void TestCliCommands::mirrorComparesEachConsoleOnItsOwn()
{
    QTemporaryDir home;
    FakeConsole::Options fakeOptions;
    // One --user and one password apply to both consoles, so the fake one is given the same login
    // as the vsftpd one.
    fakeOptions.user = fakeOptions.password = QStringLiteral("tester");
    FakeConsole fake;
    Vsftpd vsftpd;
    QVERIFY2(fake.start(fakeOptions), qPrintable(fake.errorString()));
    QVERIFY2(vsftpd.start(), qPrintable(vsftpd.errorString()));
    // A time a LIST line shows to the minute (this year's files: "Jan 01 12:00").
    const QDateTime at = QDateTime::currentDateTimeUtc().addDays(-1);
    // The seconds are cut off, 12:34:56 to 12:34:00, because a LIST line cannot carry them and the
    // copies would otherwise seem to differ.
    const QDateTime minute(at.date(), QTime(at.time().hour(), at.time().minute()), Qt::UTC);
    const QStringList names{"Game/default.xbe", "Game/media/intro.wmv", "Game/saves/slot1.sav", "readme.txt"};
    for (int i = 0; i < names.size(); ++i) {
        const QString pc = home.filePath("pc/" + names.at(i));
        // Sizes 1000, 2000, 3000 and 4000 make the 10.0 kB the fake console lacks. vsftpd already
        // has the first and the last, which leaves 2000 + 3000, its 5.0 kB.
        QVERIFY(writeFile(pc, patternData(1000 * (i + 1), quint32(i))));
        QVERIFY(setModified(pc, minute));
    }
    // vsftpd holds two of them already, with the same size and time.
    for (const QString& name : {names.at(0), names.at(3)}) {
        const QString there = vsftpd.root() + "/e/pc/" + name;
        // QFile::copy() makes no folders, so when the first try fails the folder is made and the
        // copy tried again.
        QVERIFY(QFile::copy(home.filePath("pc/" + name), there) || (QDir().mkpath(QFileInfo(there).path()) && QFile::copy(home.filePath("pc/" + name), there)));
        // Set once more on the copy, since its time has to equal the PC file's to count as the
        // same.
        QVERIFY(setModified(there, minute));
    }
    // Kept so that the tests after this one find the password that initTestCase() set.
    const QByteArray password = qgetenv("QR_PASSWORD");
    qputenv("QR_PASSWORD", "tester");
    const QStringList arguments{"--consoles", fake.address() + "," + vsftpd.address(), "--user", "tester",
                                "--settings", home.filePath("absent.ini"), "mirror", "-R", home.filePath("pc"), "/e/pc"};
    const Printed dry = runHere(arguments + QStringList{"--dry-run"});
    QCOMPARE(dry.exitCode, 0);
    // One line per console on stdout, in the order given to --consoles; the single actions go to
    // stderr.
    QCOMPARE(dry.out, QStringLiteral("%1: would send 4 files (10.0 kB), delete 0 files; 0 already the same\n"
                                     "%2: would send 2 files (5.0 kB), delete 0 files; 2 already the same\n")
                          .arg(fake.address(), vsftpd.address()));
    // A folder the console lacks altogether is shown as one line with its file count and size, not
    // file by file.
    QVERIFY2(dry.err.contains(vsftpd.address() + ": upload Game/media/ (1 file, 2.0 kB): only on the PC"), qPrintable(dry.err));
    QCOMPARE(changes(fake), QStringList());
    QVERIFY(!QFile::exists(vsftpd.root() + "/e/pc/Game/saves"));

    const Printed real = runHere(arguments);
    // Put back right after the second run, before the checks that could leave the function.
    qputenv("QR_PASSWORD", password);
    QVERIFY2(real.exitCode == 0, qPrintable(real.err));
    QCOMPARE(real.out, QStringLiteral("%1: done\n%2: done\n").arg(fake.address(), vsftpd.address()));
    QVERIFY2(real.err.contains(vsftpd.address() + ": Sent 2 files (5.0 kB)"), qPrintable(real.err));
    QCOMPARE(fake.commands().filter(QRegularExpression("^STOR ")).size(), 4);
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(readFile(fake.root() + "/e/pc/" + names.at(i)), patternData(1000 * (i + 1), quint32(i)));
        // Covers the two files that were already there as well, so all four must be right on both
        // consoles.
        QCOMPARE(readFile(vsftpd.root() + "/e/pc/" + names.at(i)), patternData(1000 * (i + 1), quint32(i)));
    }
}

// Without --existing and -c a file in the way is asked about on the terminal: both sizes, the
// choices by number, the answer read from the terminal.
void TestCliCommands::existingAskedOnTheTerminal_data()
{
    QTest::addColumn<QByteArray>("typed"); // what the user types; a null array: the terminal closes
    QTest::addColumn<bool>("replaced");
    QTest::newRow("1: Overwrite") << QByteArray("1\n") << true;
    // 7 is outside the choices 1 to 3, so the question comes a second time and takes the next
    // line.
    QTest::newRow("a wrong answer, asked again, then 1a") << QByteArray("7\n1a\n") << true;
    QTest::newRow("3: Skip") << QByteArray("3\n") << false;
    QTest::newRow("the terminal closes: as Escape, Skip") << QByteArray() << false;
}

void TestCliCommands::existingAskedOnTheTerminal()
{
    QFETCH(QByteArray, typed);
    QFETCH(bool, replaced);
    Here h;
    QVERIFY2(h.console.start(), qPrintable(h.console.errorString()));
    QVERIFY(writeFile(h.onConsole("/c/save.bin"), patternData(70000, 3)));
    // Longer than the console's copy: nothing to resume.
    QVERIFY(writeFile(h.local("save.bin"), patternData(90000, 4)));
    // A pseudo terminal stands in for the user: the test types at this end and the command reads
    // at the other. O_NOCTTY keeps it from becoming the controlling terminal of the test.
    // grantpt() and unlockpt() must come before the other side can be opened.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
    const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    QVERIFY(side >= 0);
    // The answer is typed before the question is asked, as runHere() blocks this thread; the
    // terminal holds the lines until they are read. With this end closed, the command's read ends
    // instead of waiting.
    if (typed.isNull())
        ::close(terminal);
    else
        QCOMPARE(::write(terminal, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
    const Printed p = runHere({"get", "/c/save.bin", h.local("save.bin"), "--settings", h.local("absent.ini"), "--console",
                               h.console.address(), "--user", "xbox"},
                              true, side);
    ::close(side);
    // When there is an answer this end stays open for the whole run, as closing it earlier would
    // look like the terminal going away. In the null case it is closed already.
    if (!typed.isNull())
        ::close(terminal);
    QVERIFY2(p.exitCode == 0, qPrintable(p.err));
    QVERIFY2(p.err.contains(QStringLiteral("already exists.\n\nOn the PC: 90,000 bytes")), qPrintable(p.err));
    QVERIFY2(p.err.contains(QStringLiteral("On the console: 70,000 bytes")), qPrintable(p.err));
    QVERIFY2(p.err.contains(QStringLiteral("1) Overwrite  2) Overwrite if different size or newer  3) Skip\nAnswer 1-3")),
             qPrintable(p.err));
    // Counts the prompts: two for the row whose first answer is wrong, one for the others,
    // including the closed terminal, which is not asked again.
    QCOMPARE(p.err.count(QStringLiteral("Answer 1-3")), typed.startsWith("7") ? 2 : 1);
    // Size and seed tell the copies apart: 70,000 bytes from the console when replaced, the PC's
    // own 90,000 when skipped.
    QCOMPARE(readFile(h.local("save.bin")), replaced ? patternData(70000, 3) : patternData(90000, 4));
}

// Runs the tests under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliCommands)
#include "test_cli_commands.moc"
