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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

struct Printed
{
    int exitCode = -1;
    QString out;
    QString err;
};

// One command line run in this process; terminal: whether stdout and stderr count as a terminal.
Printed runHere(const QStringList& arguments, bool terminal = false)
{
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    CommandOutput output(&out, terminal, &err, terminal);
    Printed printed;
    printed.exitCode = runCommandLine(arguments, output);
    printed.out = QString::fromUtf8(out.data());
    printed.err = QString::fromUtf8(err.data());
    return printed;
}

struct Here
{
    QTemporaryDir home;
    FakeConsole console;
    QString local(const QString& name) const { return home.filePath(name); }
    QString onConsole(const QString& path) const { return console.root() + path; }
};

struct Row
{
    const char* name;
    std::function<void(Here&)> setup;
    // "{home}": the local folder. The console, its user and an absent settings file are added.
    QStringList arguments;
    int exitCode;
    const char* stdoutPattern;
    const char* stderrPattern;
    std::function<void(Here&)> check;
};

QList<Row> rows()
{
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
             QVERIFY(!QFile::exists(".part"));
         }},
        {"a transfer run ends with its summary", files, {"get", "/c/save.bin", "/c/Games/Halo/default.xbe", "{home}/in"},
         0, "^$",
         "^quorvane-remote-cli: Received 2 files \\(75\\.0 kB\\) in \\d+\\.\\d s; 0 already the same; 0 failed\\.\\n$", {}},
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

class TestCliCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("QR_PASSWORD", "xbox"); }
    void commands_data();
    void commands();
    void everyCommandHasItsHelp();
    void terminalOutputLosesControls();
    void queueListRunClear();
};

void TestCliCommands::commands_data()
{
    QTest::addColumn<int>("row");
    const QList<Row> table = rows();
    for (int i = 0; i < table.size(); ++i)
        QTest::newRow(table.at(i).name) << i;
}

void TestCliCommands::commands()
{
    QFETCH(int, row);
    const Row r = rows().at(row);
    Here h;
    QVERIFY(h.home.isValid());
    QVERIFY2(h.console.start(), qPrintable(h.console.errorString()));
    if (r.setup)
        r.setup(h);
    QStringList arguments;
    for (QString a : r.arguments)
        arguments << a.replace(QLatin1String("{home}"), h.home.path());
    arguments << "--settings" << h.local("absent.ini");
    if (!arguments.contains("scan"))
        arguments << "--console" << h.console.address() << "--user"
                  << "xbox";
    const Printed p = runHere(arguments);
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
    const Printed general = runHere({ "--help" });
    QCOMPARE(general.exitCode, 0);
    QVERIFY(!commandTable().isEmpty());
    for (const auto& command : commandTable()) {
        const QString name = command->name();
        QVERIFY2(QRegularExpression(QStringLiteral("\\n  %1( |\\n)").arg(QRegularExpression::escape(name)))
                     .match(general.out)
                     .hasMatch(),
                 qPrintable(name));
        const Printed own = runHere({ name, "--help" });
        QCOMPARE(own.exitCode, 0);
        QVERIFY2(own.out.startsWith(QStringLiteral("Usage: quorvane-remote-cli [OPTIONS] %1").arg(name)),
                 qPrintable(own.out));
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
    QVERIFY(writeFile(h.onConsole("/c/bad\x1b[2Jname.bin"), "x"));
    const QStringList arguments {
        "ls", "/c", "--settings", h.local("absent.ini"), "--console", h.console.address(), "--user", "xbox"
    };
    const Printed piped = runHere(arguments, false);
    QCOMPARE(piped.exitCode, 0);
    QVERIFY2(piped.out.contains("bad\x1b[2Jname.bin"), qPrintable(piped.out));
    const Printed shown = runHere(arguments, true);
    QCOMPARE(shown.exitCode, 0);
    QVERIFY2(shown.out.contains("bad?[2Jname.bin") && !shown.out.contains('\x1b'), qPrintable(shown.out));
}

namespace {

// The settings' console with a kept queue of its own, as the window program leaves it.
struct KeptQueue
{
    explicit KeptQueue(const QString& settingsFile)
    {
        services.paths.settingsFile = settingsFile;
        services.paths.secretKeyDir = QFileInfo(settingsFile).absolutePath() + QStringLiteral("/keys");
        core = std::make_unique<CoreServices>(services);
        store = &core->keepQueue(QFileInfo(settingsFile).absolutePath() + QStringLiteral("/queue.sqlite3"));
        QSignalSpy opened(store, &QueueStore::opened);
        store->open();
        if (opened.isEmpty())
            opened.wait(5000);
    }
    TransferEngine& engine() { return core->consoles().current()->transfers(); }
    AppServices services;
    std::unique_ptr<CoreServices> core;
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
    QVERIFY(writeFile(settings, "[evo]\r\nxboxip=" + h.console.address().toUtf8() + "\r\nxboxuser=xbox\r\nxboxpass=xbox\r\n"));
    QVERIFY(QDir().mkpath(h.local("in")));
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
    QVERIFY2(QRegularExpression("^Console 1\tdown\t40000\t/e/a\\.bin\t[^\n]*in/a\\.bin\n"
                                "Console 1\tdown\t40000\t/e/b\\.bin\t[^\n]*in/b\\.bin\n$")
                 .match(list.out)
                 .hasMatch(),
             qPrintable(list.out));
    QVERIFY2(list.err.contains("2 transfers were left unfinished"), qPrintable(list.err));
    {
        // The window program runs and owns the file: its queue is not run twice.
        KeptQueue owner(settings);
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
    QCOMPARE(list.out, QString());
    QVERIFY2(list.err.contains("The queue is empty."), qPrintable(list.err));

    QVERIFY(QFile::remove(h.local("in/a.bin")) && QFile::remove(h.local("in/b.bin")));
    leave();
    h.console.clearCommands();
    const Printed cleared = runHere(QStringList { "queue", "clear" } + with);
    QCOMPARE(cleared.exitCode, 0);
    QVERIFY2(cleared.err.contains("2 transfers taken off the queue."), qPrintable(cleared.err));
    QCOMPARE(runHere(QStringList { "queue", "list" } + with).out, QString());
    QCOMPARE(runHere(QStringList { "queue", "run" } + with).exitCode, 0);
    QVERIFY(!QFile::exists(h.local("in/a.bin")));
    QCOMPARE(h.console.commands().filter("RETR").size(), 0);
}

QTEST_GUILESS_MAIN(TestCliCommands)
#include "test_cli_commands.moc"
