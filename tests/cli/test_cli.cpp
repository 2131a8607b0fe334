// quorvane-remote-cli as a script runs it: one table of command lines, each run as a process
// against the fake console or the web recorder, with its exit code, what it printed and what the
// console received or holds afterwards.

#include "../web_commands/http_recorder.h"
#include "peers.h"
#include "process_signal.h"
#include "services/settings_file.h"
#include "test_files.h"
#include "test_trees.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one row runs against, and what its checks look at.
struct Fixture
{
    QTemporaryDir home; // the local side: files to upload, downloads, the settings file, the key
    FakeConsole console;
    HttpRecorder web;
    bool webStarted = false;

    // Names are relative to the temporary home folder.
    QString local(const QString& name) const { return home.filePath(name); }
    // Plain concatenation, so the path has to start with "/", as it does in an FTP command.
    QString onConsole(const QString& path) const { return console.root() + path; }
};

struct Row
{
    // Becomes the data tag in the test's output.
    const char* name;
    // Fills the console and the local side; may set a misbehaviour or start the web recorder.
    std::function<void(Fixture&)> setup;
    // The arguments; "{console}" is the console's address, "{web}" the web recorder's, "{home}"
    // the local folder.
    QStringList arguments;
    // The codes in the table: 0 for done, 1 for a usage error or a request refused locally, 2 for
    // a console that cannot be reached or logged in to, 3 for an operation that failed, 4 for
    // names the console's limits refuse.
    int exitCode;
    // Searched for in the output, not matched against all of it, so a row that cares about the
    // whole text needs its own ^ and $. An empty pattern accepts any output.
    const char* stdoutPattern;
    const char* stderrPattern;
    // What the console holds or received afterwards, and the local side.
    std::function<void(Fixture&)> check;
    // Handed to the program in QR_PASSWORD. An empty string leaves the variable unset, which the
    // --password-file row needs to show that the file alone supplied the password.
    QString password = QStringLiteral("xbox");
};

QStringList commandsStarting(const FakeConsole& console, const QString& word)
{
    // Matches a case-sensitive prefix and returns whole lines in the order received, so a check
    // can compare the arguments too, as in "REST 100000". An empty result means the command was
    // not sent since the log was last cleared.
    QStringList found;
    for (const QString& line : console.commands()) {
        if (line.startsWith(word))
            found << line;
    }
    return found;
}

// 307200 bytes, which the summary line shows as 307.2 kB because it counts in units of 1000.
const QByteArray SaveData = patternData(300 * 1024, 7);
// The line that ends every transfer run on stderr.
const char* const Summary = "^quorvane-remote-cli: (Sent|Received) \\d+ files? \\([\\d.]+ k?M?B\\) in \\d+\\.\\d s; \\d+ "
                            "already the same; (\\d+ skipped; )?\\d+ failed\\.\\n$";

const QString LongName = QStringLiteral("a_name_that_is_much_too_long_for_the_console.xbe"); // 48 bytes

// An evox.ini the way a Windows editor and the dashboard leave it: CR LF and a lone LF, blanks
// and tabs around "=", comments, a Windows-1252 byte, a quoted value and no line end at the end.
const QByteArray EvoxIni = "; EvolutionX\r\n[Menu]\r\nTitle\t= \"Caf\xe9\"\r\nSkin = Default   \r\n\r\n"
                           "[Network]\nSetupNetwork = Yes\r\nStaticIP=No\r\n; Ip = 1.2.3.4\r\nIp = 10.0.0.2";

QList<Row> rows()
{
    const auto none = [](Fixture&) {};
    // A failing QVERIFY in here returns from this lambda only; commandLine() asks afterwards
    // whether the setup failed. The two Halo files add up to 75000 bytes, shown as 75.0 kB in the
    // summary and as 73.2 KiB in the progress line. The empty folder is there for the recursive
    // download to recreate.
    const auto consoleFiles = [](Fixture& f) {
        QVERIFY(writeFile(f.onConsole("/c/save.bin"), SaveData));
        QVERIFY(writeFile(f.onConsole("/c/Games/Halo/default.xbe"), patternData(5000, 1)));
        QVERIFY(writeFile(f.onConsole("/c/Games/Halo/media/intro.wmv"), patternData(70000, 2)));
        QVERIFY(QDir().mkpath(f.onConsole("/c/Games/Empty")));
        QVERIFY(writeFile(f.onConsole("/c/evox.ini"), EvoxIni));
    };
    // The sizes add up to 40000 + 5 + 123457 = 163462 bytes, the 163.5 kB in the summary of the
    // row that sends them all.
    const auto localTree = [](Fixture& f) {
        QVERIFY(writeFile(f.local("mods/skin.xpr"), patternData(40000, 3)));
        QVERIFY(writeFile(f.local("mods/sub/readme.txt"), "skin\n"));
        QVERIFY(writeFile(f.local("one.bin"), patternData(123457, 4)));
    };
    // Returns a setup function that holds its own copy of the options, since the parameter is gone
    // by the time the row runs. The captures below keep their values for the same reason.
    const auto webRecorder = [](QStringList options) {
        return [options](Fixture& f) {
            QVERIFY2(f.web.start(options), qPrintable(f.web.errorString()));
            f.webStarted = true;
        };
    };
    // The request may reach the recorder's list a little after the program has ended, so the count
    // is polled before the path is read. Exactly one request is accepted, so a repeated one fails
    // the row.
    const auto requested = [](const char* path) {
        return [path](Fixture& f) {
            QTRY_COMPARE(f.web.requests().size(), 1);
            QCOMPARE(f.web.requests().at(0).path, QLatin1String(path));
        };
    };
    // An empty command list means that the program did not even log in. The bare ".part" is looked
    // for in the test's working directory, which the program inherits, because an empty local name
    // plus the suffix would land there. The home folder must hold nothing at all, hidden files
    // included, so this check suits only rows whose setup writes nothing local.
    const auto nothingFetched = [](Fixture& f) {
        QCOMPARE(f.console.commands(), QStringList());
        QVERIFY(!QFile::exists(QStringLiteral(".part")));
        QCOMPARE(QDir(f.home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    };
    // Compares the whole file byte for byte, so a changed blank, line end or comment elsewhere in
    // it fails the row as well.
    const auto iniAfterSet = [](const QByteArray& expected) {
        return [expected](Fixture& f) { QCOMPARE(readFile(f.onConsole("/c/evox.ini")), expected); };
    };

    return {
        {"ls lists the server's lines", consoleFiles, {"ls", "/c"}, 0,
         "^drwx.* Games\\n-rw.* evox\\.ini\\n-rw.* save\\.bin\\n$", "^$",
         [](Fixture& f) { QCOMPARE(commandsStarting(f.console, "CWD"), QStringList{"CWD /c"}); }},
        {"ls --json gives name, size, folder and date", consoleFiles, {"ls", "--json", "/c/Games/Halo"}, 0,
         "\"date\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\",\\s*\"folder\": false,\\s*\"name\": \"default\\.xbe\","
         "\\s*\"size\": 5000\\s*\\},\\s*\\{[^}]*\"folder\": true,\\s*\"name\": \"media\"",
         "^$", {}},
        {"get a file into a folder, through .part", consoleFiles, {"get", "/c/save.bin", "{home}/in/"}, 0, "^$",
         "^quorvane-remote-cli: Received 1 file \\(307\\.2 kB\\) in \\d+\\.\\d s; 0 already the same; 0 failed\\.\\n$",
         [](Fixture& f) {
             // The content under the final name and the absence of the .part together show that
             // the partial file was turned into the finished one.
             QCOMPARE(readFile(f.local("in/save.bin")), SaveData);
             QVERIFY(!QFile::exists(f.local("in/save.bin.part")));
         }},
        {"get -r a folder with everything in it", consoleFiles, {"get", "-r", "/c/Games", "{home}/copy"}, 0, "^$", Summary,
         [](Fixture& f) {
             QCOMPARE(readFile(f.local("copy/Halo/media/intro.wmv")), patternData(70000, 2));
             QCOMPARE(readFile(f.local("copy/Halo/default.xbe")), patternData(5000, 1));
             // No file transfer would create this folder; it exists only if the folders themselves
             // are copied.
             QVERIFY(QFileInfo(f.local("copy/Empty")).isDir());
         }},
        {"get of a folder without -r and of a missing file fails, each named, the rest moves", consoleFiles,
         {"get", "/c/Games", "/c/nothere.bin", "/c/save.bin", "{home}/in"}, 3, "^$",
         "/c/Games: is a folder.*\\n.*/c/nothere\\.bin: No such file", [](Fixture& f) {
             // The good file comes last on the command line, so its arrival shows that the two
             // failures before it did not stop the run, though the exit code is still 3.
             QCOMPARE(readFile(f.local("in/save.bin")), SaveData);
             QVERIFY(!QFile::exists(f.local("in/Games")));
         }},
        {"get -c goes on from the .part a cut left",
         [consoleFiles](Fixture& f) {
             consoleFiles(f);
             // A true prefix of the file, so that continuing from it gives the right content. What
             // remains is 307200 - 100000 = 207200 bytes, the 207.2 kB in the summary.
             QVERIFY(writeFile(f.local("save.bin.part"), SaveData.left(100000)));
         },
         {"get", "-c", "/c/save.bin", "{home}/save.bin"}, 0, "^$",
         // The bytes moved: what the .part did not hold.
         "^quorvane-remote-cli: Received 1 file \\(207\\.2 kB\\) in [^\\n]*0 failed\\.\\n$",
         [](Fixture& f) {
             // The offset must equal the size of the .part exactly; any other number would leave a
             // gap or an overlap in the joined file.
             QCOMPARE(commandsStarting(f.console, "REST"), QStringList{"REST 100000"});
             QCOMPARE(readFile(f.local("save.bin")), SaveData);
             QVERIFY(!QFile::exists(f.local("save.bin.part")));
         }},
        {"get --progress shows one updating line on stderr, stdout stays empty", consoleFiles,
         {"get", "--progress", "-r", "/c/Games", "{home}/copy"}, 0, "^$",
         "^\\r[^\\n]*\\d+/2 files  [^\\n]* of 73\\.2 KiB \\(\\d+%\\)  [^\\n]*/s  [^\\n]* left *\\n"
         "quorvane-remote-cli: Received 2 files \\(75\\.0 kB\\)[^\\n]*\\n$",
         [](Fixture& f) { QCOMPARE(readFile(f.local("copy/Halo/media/intro.wmv")), patternData(70000, 2)); }},
        {"get without -c starts a .part over",
         [consoleFiles](Fixture& f) {
             consoleFiles(f);
             // Filler that does not match the real file, so continuing from it would show up in
             // the content check.
             QVERIFY(writeFile(f.local("save.bin.part"), QByteArray(100000, 'x')));
         },
         {"get", "/c/save.bin", "{home}/save.bin"}, 0, "^$", Summary,
         [](Fixture& f) {
             // No REST at all: the transfer began at byte 0 although a partial file was there.
             QCOMPARE(commandsStarting(f.console, "REST"), QStringList());
             QCOMPARE(readFile(f.local("save.bin")), SaveData);
         }},
        {"put files and put -r a folder into a folder it makes", localTree,
         {"put", "-r", "{home}/one.bin", "{home}/mods", "/e/new"}, 0, "^$",
         "^quorvane-remote-cli: Sent 3 files \\(163\\.5 kB\\) in \\d+\\.\\d s; 0 already the same; 0 failed\\.\\n$",
         [](Fixture& f) {
             // The last argument is the target folder. A file goes directly into it, while a
             // folder goes in under its own name, hence new/mods/skin.xpr.
             QCOMPARE(readFile(f.onConsole("/e/new/one.bin")), patternData(123457, 4));
             QCOMPARE(readFile(f.onConsole("/e/new/mods/skin.xpr")), patternData(40000, 3));
             QCOMPARE(readFile(f.onConsole("/e/new/mods/sub/readme.txt")), QByteArray("skin\n"));
             // The complete listing, in name order, also shows that no temporary name was left
             // beside the finished file.
             QCOMPARE(QDir(f.onConsole("/e/new")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                      (QStringList{"mods", "one.bin"}));
         }},
        {"put refuses a name over 42 bytes and sends nothing",
         [localTree](Fixture& f) {
             localTree(f);
             // Only this one entry breaks the 42 byte limit; one.bin and the rest of mods would
             // fit.
             QVERIFY(writeFile(f.local("mods/" + LongName), "x"));
         },
         {"put", "-r", "{home}/one.bin", "{home}/mods", "/e"}, 4, "^$",
         "Refused: 1 of the entries do not fit.*42 bytes.*\\n  .*mods/a_name_that_is_much_too_long_for_the_console\\.xbe \\(name of 48 bytes[^\\n]*\\n$",
         [](Fixture& f) {
             // One unfit name stops the whole command before the first folder or file is made, so
             // the files that would fit must be missing too.
             QCOMPARE(commandsStarting(f.console, "STOR"), QStringList());
             QCOMPARE(commandsStarting(f.console, "MKD"), QStringList());
             QVERIFY(!QFile::exists(f.onConsole("/e/one.bin")));
         }},
        {"put --skip-unfit leaves the unfit out and sends the rest",
         [localTree](Fixture& f) {
             localTree(f);
             QVERIFY(writeFile(f.local("mods/" + LongName), "x"));
         },
         {"put", "-r", "--skip-unfit", "{home}/mods", "/e"}, 0, "^$", "Skipped .*too_long", [](Fixture& f) {
             // The same tree as in the row above, but here the rest is sent and the exit code is
             // 0, as leaving entries out was asked for.
             QCOMPARE(readFile(f.onConsole("/e/mods/skin.xpr")), patternData(40000, 3));
             QVERIFY(!QFile::exists(f.onConsole("/e/mods/" + LongName)));
         }},
        {"rm a file, rm -r a folder; a missing one is named", consoleFiles,
         {"rm", "-r", "/c/save.bin", "/c/Games", "/c/nothere"}, 3, "^$", "^[^\\n]*/c/nothere: 550[^\\n]*\\n$",
         [](Fixture& f) {
             QVERIFY(!QFile::exists(f.onConsole("/c/save.bin")));
             QVERIFY(!QFile::exists(f.onConsole("/c/Games")));
             // A neighbour of the deleted entries, there to show that the recursive delete stayed
             // within the names given.
             QVERIFY(QFile::exists(f.onConsole("/c/evox.ini")));
         }},
        {"rm without -r does not delete a folder", consoleFiles, {"rm", "/c/Games"}, 3, "^$", "/c/Games: 550",
         [](Fixture& f) { QVERIFY(QFile::exists(f.onConsole("/c/Games/Halo/default.xbe"))); }},
        {"mkdir", consoleFiles, {"mkdir", "/c/Games/New"}, 0, "^$", "^$",
         [](Fixture& f) { QVERIFY(QFileInfo(f.onConsole("/c/Games/New")).isDir()); }},
        {"mv", consoleFiles, {"mv", "/c/save.bin", "/c/Games/save.old"}, 0, "^$", "^$", [](Fixture& f) {
             QCOMPARE(readFile(f.onConsole("/c/Games/save.old")), SaveData);
             // The filter takes every line containing "RN", so this checks both halves of the
             // rename and their order.
             QCOMPARE(f.console.commands().filter("RN"), (QStringList{"RNFR /c/save.bin", "RNTO /c/Games/save.old"}));
         }},
        {"raw sends the words as one line and prints the reply", none, {"raw", "SITE", "HELP"}, 0,
         "^214-.*\\n(.*\\n)*214 .*\\n$", "^$",
         [](Fixture& f) { QCOMPARE(commandsStarting(f.console, "SITE"), QStringList{"SITE HELP"}); }},
        {"raw sends blanks as they stand; an error reply counts as done", none, {"raw", " SITE  HELP "}, 0,
         "^500 .*\\n$", "^$",
         [](Fixture& f) { QVERIFY(f.console.commands().contains(" SITE  HELP ")); }},
        {"flash-bios sends the bare name", none, {"flash-bios", "/home/me/bios images/x2 5035.bin"}, 0, "^2\\d\\d ", "^$",
         [](Fixture& f) { QCOMPARE(commandsStarting(f.console, "FLASHBIOS"), QStringList{"FLASHBIOS x2 5035.bin"}); }},
        {"flash-bios that the console refuses ends with exit 3",
         [](Fixture& f) {
             // Makes the console answer this one command with an error. The row then expects the
             // reply on stdout as usual, the failure on stderr and exit code 3.
             f.console.setMisbehaviour(FakeConsole::Misbehaviour::rawReply("FLASHBIOS", "550 No such BIOS image.\r\n"));
         },
         {"flash-bios", "x2.bin"}, 3, "^550 No such BIOS image\\.\\n$", "FLASHBIOS x2\\.bin: 550 No such BIOS image\\.", {}},
        {"launch starts the program in its folder", consoleFiles, {"launch", "/c/Games/Halo/default.xbe"}, 0, "^2\\d\\d ",
         "^$", [](Fixture& f) {
             // Takes the CWD and the one command after it, so nothing may come between entering
             // the folder and starting the program by its bare name.
             QCOMPARE(f.console.commands().mid(f.console.commands().indexOf("CWD /c/Games/Halo"), 2),
                      (QStringList{"CWD /c/Games/Halo", "execute default.xbe"}));
         }},
        {"an FTP command to a closed port", none, {"ls", "--console", "127.0.0.1:{closed}"}, 2, "^$",
         "^[^\\n]*Cannot log in to 127\\.0\\.0\\.1:\\d+: [^\\n]*refused[^\\n]*\\n$", {}},
        {"the password from --password-file, its line end left out; --active lists over PORT",
         [](Fixture& f) { QVERIFY(writeFile(f.local("password"), "xbox\r\n")); },
         {"--password-file", "{home}/password", "--active", "ls"}, 0, "^$", "^$",
         [](Fixture& f) {
             // The file holds "xbox" followed by CR LF, and the command must carry neither of the
             // two.
             QVERIFY(f.console.commands().contains("PASS xbox"));
             // With --active the data connection is announced by PORT, once for the single
             // listing, and PASV must not appear.
             QCOMPARE(commandsStarting(f.console, "PORT").size(), 1);
             QCOMPARE(commandsStarting(f.console, "PASV"), QStringList());
         },
         QString()},
        {"a refused login", none, {"ls"}, 2, "^$", "Cannot log in to 127\\.0\\.0\\.1:\\d+: 530",
         [](Fixture& f) { QCOMPARE(commandsStarting(f.console, "LIST"), QStringList()); },
         QStringLiteral("wrong")},
        {"evox-ini get reads one value", consoleFiles,
         {"evox-ini", "--directory", "/c/", "get", "network", " IP "}, 0, "^10\\.0\\.0\\.2\\n$", "^$", {}},
        {"evox-ini get names a missing key", consoleFiles,
         {"evox-ini", "--directory", "/c/", "get", "Menu", "Nothing"}, 3, "^$", "no key Nothing in section \\[Menu\\]", {}},
        {"evox-ini set changes the value's bytes alone", consoleFiles,
         {"evox-ini", "--directory", "/c/", "set", "menu", "TITLE", "\"Caf\u00e9 \u20ac\""}, 0, "^$", "^$",
         iniAfterSet(QByteArray(EvoxIni).replace("\"Caf\xe9\"", "\"Caf\xe9 \x80\""))},
        {"evox-ini set adds a missing key to its section, as the file ends its lines", consoleFiles,
         {"evox-ini", "--directory", "/c/", "set", "Menu", "Clock", "On"}, 0, "^$", "^$",
         iniAfterSet(QByteArray(EvoxIni).replace("Skin = Default   \r\n", "Skin = Default   \r\nClock = On\r\n"))},
        {"evox-ini set adds a missing section at the end, after the last line's missing line end", consoleFiles,
         {"evox-ini", "--directory", "/c/", "set", "Clock", "Mode", "24"}, 0, "^$", "^$",
         iniAfterSet(EvoxIni + "\r\n[Clock]\r\nMode = 24\r\n")},
        {"evox-ini set refuses what Windows-1252 cannot hold and sends nothing", consoleFiles,
         {"evox-ini", "--directory", "/c/", "set", "Menu", "Title", "\u65e5\u672c"}, 1, "^$", "Windows-1252",
         [](Fixture& f) {
             // The refusal has to come before the upload, so both the file's bytes and the command
             // log are checked.
             QCOMPARE(readFile(f.onConsole("/c/evox.ini")), EvoxIni);
             QCOMPARE(commandsStarting(f.console, "STOR"), QStringList());
         }},
        {"tray open", webRecorder({}), {"--console", "{web}", "tray", "open"}, 0, "^$", "^$", requested("/trayeject.html")},
        {"tray close", webRecorder({}), {"tray", "close", "--console", "{web}"}, 0, "^$", "^$", requested("/trayclose.html")},
        {"power-off", webRecorder({}), {"--console", "{web}", "power-off"}, 0, "^$", "^$", requested("/poweroff.html")},
        {"reboot", webRecorder({}), {"--console", "{web}", "reboot"}, 0, "^$", "^$", requested("/reboot.html")},
        {"log prints the log page's text", webRecorder({"--log-text", "Halo 2 started <ok> & done"}),
         {"--console", "{web}", "log"}, 0, "^Halo 2 started <ok> & done\\n$", "^$", requested("/log.html")},
        {"a web command the console answers with an error status", webRecorder({"--status", "404"}),
         {"--console", "{web}", "reboot"}, 3, "^$", "/reboot\\.html: 404", requested("/reboot.html")},
        {"a web command to a closed port", none, {"--console", "127.0.0.1:{closed}", "tray", "open"}, 2, "^$",
         "trayeject\\.html: Connection refused\\n$", {}},
        // A script probing for a command must not take the general help for a yes.
        {"an unknown command is a usage error", none, {"fly"}, 1, "^$", "^quorvane-remote-cli: unknown command: fly\\n$", {}},
        {"an unknown command with --help is a usage error too", none, {"sync", "--help"}, 1, "^$",
         "^quorvane-remote-cli: unknown command: sync\\n$", [](Fixture& f) { QCOMPARE(f.console.commands(), QStringList()); }},
        {"a second run of put sends nothing and counts the files as already the same",
         [localTree](Fixture& f) {
             localTree(f);
             // Puts the same bytes on the console that a finished first run would have left, so
             // the command has nothing to send.
             QVERIFY(writeFile(f.onConsole("/e/new/one.bin"), patternData(123457, 4)));
             QVERIFY(writeFile(f.onConsole("/e/new/mods/skin.xpr"), patternData(40000, 3)));
             QVERIFY(writeFile(f.onConsole("/e/new/mods/sub/readme.txt"), "skin\n"));
         },
         {"put", "-r", "-c", "{home}/one.bin", "{home}/mods", "/e/new"}, 0, "^$",
         "^quorvane-remote-cli: Sent 0 files \\(0 B\\) in \\d+\\.\\d s; 3 already the same; 0 failed\\.\\n$",
         [](Fixture& f) { QCOMPARE(commandsStarting(f.console, "STOR"), QStringList()); }},
        {"the summary counts an entry that failed before it was queued", consoleFiles,
         {"get", "/c/nothere.bin", "/c/save.bin", "{home}/in"}, 3, "^$",
         "^[^\\n]*/c/nothere\\.bin: No such file[^\\n]*\\nquorvane-remote-cli: Received 1 file \\(307\\.2 kB\\) "
         "in \\d+\\.\\d s; 0 already the same; 1 failed\\.\\n$", {}},
        // Refused before anything is written or sent: no hidden ".part" in the current folder.
        {"get to an empty local name", consoleFiles, {"get", "/c/save.bin", ""}, 1, "^$",
         "^quorvane-remote-cli: get: LOCAL is empty[^\\n]*\\n$", nothingFetched},
        {"get into a folder that is a file",
         [consoleFiles](Fixture& f) {
             consoleFiles(f);
             // A plain file where the target path needs a folder: afile/in/save.bin cannot be
             // created below it.
             QVERIFY(writeFile(f.local("afile"), "x"));
         },
         {"get", "/c/save.bin", "{home}/afile/in/save.bin"}, 1, "^$", "^quorvane-remote-cli: get: [^\\n]*/afile is not a folder\\.",
         [](Fixture& f) {
             // The local path is examined before any connection is made, so the console has seen
             // no command.
             QCOMPARE(f.console.commands(), QStringList());
             QCOMPARE(readFile(f.local("afile")), QByteArray("x"));
         }},
        {"get to a local name longer than a file name can be", consoleFiles,
         {"get", "/c/save.bin", "{home}/" + QString(252, QLatin1Char('n'))}, 1, "^$",
         "^quorvane-remote-cli: get: the local name n+\\.\\.\\. is longer than a file name can be \\(252 bytes", nothingFetched},
        {"mirror -R --dry-run lists what differs and the console receives no change", localTree,
         {"mirror", "-R", "--dry-run", "--delete", "{home}/mods", "/c/Games"}, 0,
         "^upload skin\\.xpr: only on the PC\nupload sub/ \\(1 file, 5 B\\): only on the PC\n$", "",
         [](Fixture& f) {
             // Reading commands such as listings are allowed; the pattern names the ones that
             // would store, delete, create or rename something.
             QCOMPARE(f.console.commands().filter(QRegularExpression("^(STOR|DELE|RMD|MKD|RNFR|RNTO)")), QStringList());
         }},
        {"mirror with a refused log-in exits 2 and sends nothing", localTree, {"mirror", "-R", "{home}/mods", "/c/Games"},
         2, "^$", "^quorvane-remote-cli: Cannot reach or log in to 127\\.0\\.0\\.1:\\d+: /c/Games: 530 ",
         [](Fixture& f) { QCOMPARE(commandsStarting(f.console, "STOR"), QStringList()); }, QStringLiteral("wrong")},
        {"a password on the command line is refused", none, {"--password", "xbox", "ls"}, 1, "^$",
         "--password-file FILE or QR_PASSWORD", [](Fixture& f) { QCOMPARE(f.console.commands(), QStringList()); }},
        {"help names the exit codes", none, {"put", "--help"}, 0, "Usage: .* put .*(.*\\n)*  4    refused by the console's limits", "^$", {}},
    };
}

// ---- One command on several consoles: three fake consoles with addresses of their own ----

const char* const ConsoleNames[] = {"Hall", "Bedroom", "Attic"};
const char* const ConsoleHosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

// One test's set of consoles. Index i here goes with ConsoleNames[i] and ConsoleHosts[i] and is
// console i + 1 in the settings file, so consoles[1] is Bedroom with the section [evo.2].
struct Several
{
    QTemporaryDir home;
    FakeConsole consoles[3];
    QString settingsPath() const { return home.filePath(QStringLiteral("settings.ini")); }
    // Given to the program as XDG_CONFIG_HOME, while the test's own SettingsFile works in the
    // quorvane-remote folder below it.
    QString configHome() const { return home.filePath(QStringLiteral("config")); }
    QString local(const QString& name) const { return home.filePath(name); }
};

// Like Row, but a row changes the settings file instead of filling a console, and it has no
// password field: the passwords come from the settings.
struct SeveralRow
{
    const char* name;
    // Changes to the settings file, after the three consoles are written into it (console 1 in
    // [evo], the others in [evo.2] and [evo.3], each with its own sealed password "xbox").
    std::function<void(SettingsFile&)> settings;
    // "{home}": the local folder; "{ftpport}": the port all three consoles listen on; "{closed}":
    // a port where nothing listens.
    QStringList arguments;
    int exitCode;
    const char* stdoutPattern;
    const char* stderrPattern;
    std::function<void(Several&)> check;
};

// Four files of 90000, 250000, 0 and 3000 bytes, together the 343.0 kB in the summary. The empty
// file checks that a transfer without any data still creates its target. The list is built once
// and returned by reference, so callers must not change it.
const QList<TreeFile>& pushTree()
{
    static const QList<TreeFile> tree{{"Game/default.xbe", patternData(90000, 11)},
                                      {"Game/media/intro.wmv", patternData(250000, 12)},
                                      {"Game/media/empty.txt", QByteArray()},
                                      {"Game/saves/slot1.sav", patternData(3000, 13)}};
    return tree;
}

// What a console holds below /e/Games: the pushed tree, nothing more or less.
void holdsTheTree(Several& s, int console)
{
    // Comparing the two maps as a whole catches missing, extra and altered files in one step. A
    // failure here returns to the calling check, which goes on, but the test is marked as failed.
    QMap<QString, QByteArray> expected = expectedLocal(pushTree());
    QCOMPARE(readTree(s.consoles[console].root() + QStringLiteral("/e/Games")), expected);
}

// The table for severalConsoles(). The stdout patterns rely on the order of the consoles, because
// the result lines come in the order asked for. The stderr patterns must not, because messages
// arrive as each console's run ends.
QList<SeveralRow> severalRows()
{
    const auto none = [](SettingsFile&) {};
    // Shared by several rows, which put their own options in front. The folder Game ends up inside
    // /e/Games, the place holdsTheTree() reads.
    const QStringList push{"put", "-r", "{home}/Game", "/e/Games"};
    return {
        {"--all: a push to every console, identical trees on all three", none, QStringList{"--all"} + push, 0,
         "^Hall: done\nBedroom: done\nAttic: done\n$",
         // Each console's summary, in the order the runs ended.
         "^(quorvane-remote-cli: (Hall|Bedroom|Attic): Sent 4 files \\(343\\.0 kB\\) in [^\n]*; 0 already the same; 0 "
         "failed\\.\n){3}$",
         [](Several& s) {
             for (int i = 0; i < 3; ++i)
                 holdsTheTree(s, i);
         }},
        {"a console refusing the login fails only its own items; the exit code is the worst",
         [](SettingsFile& f) { f.writePassword(QStringLiteral("evo.2"), Settings::xboxpass, QStringLiteral("wrong")); },
         QStringList{"--all"} + push, 2,
         "^Hall: done\nBedroom: failed \\(exit 2\\): Cannot log in to 127\\.0\\.0\\.3:\\d+: .*\nAttic: done\n$",
         "Bedroom: Cannot log in",
         [](Several& s) {
             // The consoles before and after the refused one must both be complete: one failure
             // neither stops nor shortens the other runs.
             holdsTheTree(s, 0);
             holdsTheTree(s, 2);
             QVERIFY(!QFileInfo::exists(s.consoles[1].root() + QStringLiteral("/e/Games")));
             // Shows that the row's changed password was really the one tried, so the refusal has
             // the intended cause.
             QVERIFY(s.consoles[1].commands().contains(QStringLiteral("PASS wrong")));
         }},
        {"a raw command on the consoles named: one line each, in the order given", none,
         {"--consoles", "attic,hall", "raw", "FLASHBIOS", "bios.bin"}, 0,
         "^attic: 200 FLASHBIOS bios\\.bin done\\.\nhall: 200 FLASHBIOS bios\\.bin done\\.\n$", "^$",
         [](Several& s) {
             // The names are given in lower case and still find Hall and Attic, and the output
             // repeats them as typed. Bedroom, which was not named, must not have received the
             // command.
             QVERIFY(s.consoles[0].commands().contains(QStringLiteral("FLASHBIOS bios.bin")));
             QVERIFY(s.consoles[2].commands().contains(QStringLiteral("FLASHBIOS bios.bin")));
             QVERIFY(!s.consoles[1].commands().contains(QStringLiteral("FLASHBIOS bios.bin")));
         }},
        {"--console takes a console's name: its address and its own password", none,
         {"--console", "BEDROOM", "mkdir", "/e/NewFolder"}, 0, "^$", "^$",
         [](Several& s) {
             QVERIFY(QFileInfo(s.consoles[1].root() + QStringLiteral("/e/NewFolder")).isDir());
             // An empty log means that there was not even a login on the consoles not named.
             QVERIFY(s.consoles[0].commands().isEmpty());
             QVERIFY(s.consoles[2].commands().isEmpty());
         }},
        {"a console that is not reached fails its line alone",
         [](SettingsFile& f) {
             // Overwrites only the address of the third console. Its fake console keeps running on
             // the shared port, but the program is sent to a port where nothing listens.
             f.write(QStringLiteral("evo.3"), Settings::xboxip, QStringLiteral("127.0.0.4:%1").arg(freeLoopbackPort()));
         },
         {"--all", "mkdir", "/e/X"}, 2, "^Hall: done\nBedroom: done\nAttic: failed \\(exit 2\\): Cannot log in", "",
         [](Several& s) { QVERIFY(QFileInfo(s.consoles[1].root() + QStringLiteral("/e/X")).isDir()); }},
        {"--consoles with one console still gives its one line", none, {"--consoles", "attic", "raw", "NOOP"}, 0,
         "^attic: 200 [^\n]*\n$", "^$",
         [](Several& s) {
             // The line keeps its "attic:" prefix, so a script can read the output the same way
             // however many names it passes.
             QVERIFY(s.consoles[2].commands().contains(QStringLiteral("NOOP")));
             QVERIFY(s.consoles[0].commands().isEmpty());
         }},
        {"a reason of two lines is one line of its console",
         [](SettingsFile& f) {
             // 111 is Linux's number for a refused connection. The reason's two parts have to
             // appear joined by "; " on one line, or a reader that counts lines per console would
             // go wrong.
             f.write(QStringLiteral("evo.3"), Settings::xboxip, QStringLiteral("127.0.0.4:%1").arg(freeLoopbackPort()));
         },
         {"--all", "raw", "NOOP"}, 2,
         "^Hall: 200 [^\n]*\nBedroom: 200 [^\n]*\nAttic: failed \\(exit 2\\): Cannot log in to 127\\.0\\.0\\.4:\\d+: "
         "Socket Error # 111; Connection refused\n$",
         "Attic: Cannot log in", {}},
        {"--console NAME moves files on that console's connections", none,
         QStringList{"--console", "Attic"} + push, 0, "^$", Summary,
         [](Several& s) {
             // With --console there is one target, so stdout stays empty instead of showing a
             // "done" line, and the two other consoles see no connection at all.
             holdsTheTree(s, 2);
             QVERIFY(s.consoles[0].commands().isEmpty());
             QVERIFY(s.consoles[1].commands().isEmpty());
             // The files went over the engine's connections, logged in with Attic's password.
             QVERIFY(s.consoles[2].commands().count(QStringLiteral("PASS xbox")) >= 2);
         }},
        {"--all with --console is a usage error", none, {"--all", "--console", "Hall", "mkdir", "/e/X"}, 1, "^$",
         "exclude each other", [](Several& s) { QVERIFY(s.consoles[0].commands().isEmpty()); }},
        {"a name that is no console's and no address is refused before anything is sent", none,
         {"--consoles", "hall,bedrom", "mkdir", "/e/X"}, 1, "^$",
         "No console is called \"bedrom\"; the settings name Hall, Bedroom, Attic\\.",
         [](Several& s) { QVERIFY(s.consoles[0].commands().isEmpty()); }},
        {"get takes one console", none, {"--all", "get", "/e/x", "{home}/in"}, 1, "^$", "get takes one console", {}},
        {"scan of 127.0.0.0/24 finds the three consoles, one line each, and nothing else", none,
         {"scan", "--yes", "--network", "127.0.0.0/24", "--ftp-port", "{ftpport}", "--web-port", "{closed}"}, 0,
         "^127\\.0\\.0\\.2\\tFTP: 220 [^\\n]*\\tneXgen pages: no\\n"
         "127\\.0\\.0\\.3\\tFTP: 220 [^\\n]*\\tneXgen pages: no\\n"
         "127\\.0\\.0\\.4\\tFTP: 220 [^\\n]*\\tneXgen pages: no\\n$",
         "Looking for consoles in 127\\.0\\.0\\.0/24: 254 addresses", {}},
        {"scan asks first: with no terminal and no --yes it does not scan", none,
         {"scan", "--network", "127.0.0.0/24", "--ftp-port", "{ftpport}"}, 1, "^$", "give --yes", {}},
        {"scan refuses a network larger than /22", none, {"scan", "--yes", "--network", "127.0.0.0/16"}, 1, "^$",
         "larger than /22", {}},
    };
}

} // namespace

// Runs the real program as a child process and judges it from outside: exit code, output, files
// and the commands a console received. Two functions take their cases from the tables above, and
// the others cover what a table row cannot express, such as signals, terminals and FIFOs. Each
// test builds its own folders and consoles, so the tests share no state and can run alone.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a function with the _data ending before the test of the same name, then runs
    // the test once for each row it added. The names must therefore stay in step.
    void commandLine_data();
    void commandLine();
    void interruptKeepsThePartForResume();
    void continueAfterInterruptingTwoFiles_data();
    void continueAfterInterruptingTwoFiles();
    void consoleAndPasswordFromTheSettings();
    void severalConsoles_data();
    void severalConsoles();
    void manyConsolesOneLineEach();
    void namesReachATerminalWithoutEscapes();
    void passwordFromAFifo();

private:
    struct Result
    {
        // Stays -1 when there was no normal exit, such as after a crash, so it cannot be mistaken
        // for a code of the program.
        int exitCode = -1;
        QString out;
        QString err;
    };
    static Result run(const QStringList& arguments, const QString& password, const QString& configHome = {});
    // Returns without waiting, for tests that act on the program while it runs. The caller owns
    // the process and has to delete it.
    static QProcess* start(const QStringList& arguments, const QString& password, const QString& configHome = {});
    // Run with stdout and stderr on a terminal of its own, as at a shell: what the terminal
    // received, in out, its line ends as the command line wrote them.
    static Result runOnTerminal(const QStringList& arguments, const QString& password = {});
};

// Opens a pseudo-terminal, gives its far side to the program as stdout and stderr, and collects
// what arrives at the near side. Both streams end up mixed in out, and err stays empty. If no
// terminal can be had, the result keeps its exit code of -1.
TestCli::Result TestCli::runOnTerminal(const QStringList& arguments, const QString& password)
{
    Result result;
    // O_NOCTTY keeps this from becoming the test's controlling terminal, and O_CLOEXEC keeps the
    // child from inheriting the near side.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The far side can be opened only after it has been granted and unlocked, so both calls come
    // before the open below.
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        qWarning("no pseudo-terminal: %s", std::strerror(errno));
        return result;
    }
    // Closed on exec under this number, but the copies made by dup2 in the child do not carry that
    // flag and stay open in the program.
    const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A password set in the environment of whoever runs the tests must not reach the program.
    env.remove(QStringLiteral("QR_PASSWORD"));
    if (!password.isEmpty())
        env.insert(QStringLiteral("QR_PASSWORD"), password);
    process.setProcessEnvironment(env);
    // Without pipes of its own, QProcess leaves the two output channels to the modifier set next.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs in the child between fork and exec, after QProcess has arranged the channels, so the
    // terminal replaces them. Only calls allowed in that state, such as dup2, may be made here.
    process.setChildProcessModifier([side] {
        ::dup2(side, STDOUT_FILENO);
        ::dup2(side, STDERR_FILENO);
    });
    process.start(QStringLiteral(QR_CLI_PROGRAM), arguments);
    ::close(side);
    QByteArray received;
    // Reads until nothing is waiting. The near side was set to non-blocking, so read() then
    // returns an error instead of hanging the loop.
    const auto drain = [&] {
        char piece[4096];
        for (ssize_t got; (got = ::read(terminal, piece, sizeof piece)) > 0;)
            received.append(piece, got);
    };
    QDeadlineTimer deadline(60000);
    // Emptying the terminal while the program runs is necessary: its buffer is small, and a
    // program with much to print would block on a full one. qWait() also runs the event loop,
    // which updates the process state.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        drain();
        QTest::qWait(10);
    }
    // Picks up what was written between the last read and the exit.
    drain();
    ::close(terminal);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The terminal turns each line end into CR LF.
    result.out = QString::fromUtf8(received.replace("\r\n", "\n"));
    return result;
}

// Starts the program with a controlled environment. QR_PASSWORD is set only for a non-empty
// password, and XDG_CONFIG_HOME is replaced only when a folder is given.
QProcess* TestCli::start(const QStringList& arguments, const QString& password, const QString& configHome)
{
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QR_PASSWORD"));
    if (!password.isEmpty())
        env.insert(QStringLiteral("QR_PASSWORD"), password);
    if (!configHome.isEmpty())
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(QR_CLI_PROGRAM), arguments);
    return process;
}

// Runs the program to its end and returns both streams separately, for tests that need only the
// outcome. Stdout and stderr are pipes here, not a terminal, which matters for how names with
// control characters are printed.
TestCli::Result TestCli::run(const QStringList& arguments, const QString& password, const QString& configHome)
{
    // Deleting a QProcess that is still running kills it, so a program that outlasts the deadline
    // does not stay behind.
    std::unique_ptr<QProcess> process(start(arguments, password, configHome));
    Result result;
    // The event loop runs meanwhile: the recorders read what their peers print.
    QDeadlineTimer deadline(60000);
    while (process->state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.out = QString::fromUtf8(process->readAllStandardOutput());
    result.err = QString::fromUtf8(process->readAllStandardError());
    return result;
}

// Passes only the index through Qt's data table. commandLine() builds the list again and takes the
// row at that index, so rows() has to return the same order on every call.
void TestCli::commandLine_data()
{
    QTest::addColumn<int>("row");
    const QList<Row> table = rows();
    for (int i = 0; i < table.size(); ++i)
        QTest::newRow(table.at(i).name) << i;
}

// Prepares a fresh fixture, fills in the placeholders, runs the program once and compares its exit
// code, stdout and stderr with the row. The row's own check comes last, so it can assume that the
// outcome was the expected one.
void TestCli::commandLine()
{
    QFETCH(int, row);
    // A copy, because the list returned by rows() is gone at the end of this statement and a
    // reference into it would dangle.
    const Row r = rows().at(row);
    Fixture f;
    QVERIFY(f.home.isValid());
    QVERIFY2(f.console.start(), qPrintable(f.console.errorString()));
    r.setup(f);
    // A QVERIFY that fails inside the setup leaves only the setup, so the test has to stop itself
    // here.
    if (QTest::currentTestFailed())
        return;
    QStringList arguments;
    bool consoleGiven = false;
    for (QString a : r.arguments) {
        // Remembers whether the row chose its own target, as the web and closed port rows do. Only
        // the exact argument counts.
        consoleGiven = consoleGiven || a == QLatin1String("--console");
        a.replace(QLatin1String("{console}"), f.console.address());
        a.replace(QLatin1String("{web}"), f.web.address());
        a.replace(QLatin1String("{home}"), f.home.path());
        // Asks for a port anew for each argument, so two {closed} in one row need not become the
        // same number.
        a.replace(QLatin1String("{closed}"), QString::number(freeLoopbackPort()));
        arguments << a;
    }
    // Every row names its settings file (none there): nothing of the machine's reaches the test.
    arguments << QStringLiteral("--settings") << f.local(QStringLiteral("absent.ini"));
    // The default target goes at the end of the arguments, so these options must be accepted after
    // the command as well as before it.
    if (!consoleGiven)
        arguments << QStringLiteral("--console") << f.console.address() << QStringLiteral("--user")
                  << QStringLiteral("xbox");
    const Result result = run(arguments, r.password);
    const QString shown = QStringLiteral("%1\nstdout:\n%2\nstderr:\n%3").arg(arguments.join(' '), result.out, result.err);
    // The exit code comes first, with both streams in the message, since they usually tell why it
    // differs.
    QVERIFY2(result.exitCode == r.exitCode, qPrintable(QStringLiteral("exit %1, not %2: %3").arg(result.exitCode).arg(r.exitCode).arg(shown)));
    QVERIFY2(QRegularExpression(QString::fromUtf8(r.stdoutPattern)).match(result.out).hasMatch(), qPrintable(shown));
    QVERIFY2(QRegularExpression(QString::fromUtf8(r.stderrPattern)).match(result.err).hasMatch(), qPrintable(shown));
    // Rows that give {} have an empty function here, and calling it would throw.
    if (r.check)
        r.check(f);
}

// Ctrl-C in the middle of a file: the transfer is aborted (ABOR), the .part stays, the exit code
// is 130; -c then fetches only the rest.
void TestCli::interruptKeepsThePartForResume()
{
    Fixture f;
    QVERIFY(f.home.isValid());
    QVERIFY2(f.console.start(), qPrintable(f.console.errorString()));
    const QByteArray data = patternData(4 * 1024 * 1024, 9);
    QVERIFY(writeFile(f.onConsole("/c/big.bin"), data));
    // Slows the transfer so that the signal arrives while the 4 MiB file is still on its way.
    f.console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(256 * 1024));
    const QStringList arguments{"get", "/c/big.bin", f.local("big.bin"), "--console", f.console.address(), "--user",
                                "xbox", "--settings", f.local("absent.ini")};
    std::unique_ptr<QProcess> process(start(arguments, QStringLiteral("xbox")));
    const QString part = f.local("big.bin.part");
    // Waits for data on disk, not for a length of time, so the interrupt hits a transfer that has
    // really begun.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > 100 * 1024, 20000);
    // The command line starts small: no widget and no web engine is loaded, even mid-transfer.
    const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(process->processId()));
    // Proves that the map of the process was read; on an empty file the checks for absent
    // libraries would pass without meaning anything.
    QVERIFY(maps.contains("libQt6Core"));
    QVERIFY(!maps.contains("libQt6Widgets") && !maps.contains("libQt6Gui") && !maps.contains("WebEngine"));
    QVERIFY(signalProcess(*process, SIGINT));
    QVERIFY(process->waitForFinished(20000));
    // A program killed by the signal would count as crashed. A normal exit shows that it handled
    // the signal and closed down by itself.
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    // 128 plus 2, the number of SIGINT, as shells report an interrupted command.
    QCOMPARE(process->exitCode(), 130);
    QVERIFY(f.console.waitForCommand(QStringLiteral("ABOR")));
    QVERIFY(!QFile::exists(f.local("big.bin")));
    const qint64 kept = QFileInfo(part).size();
    // The upper bound makes sure that the cut fell inside the file; with a complete .part, the
    // second half of the test would prove nothing.
    QVERIFY(kept > 100 * 1024 && kept < data.size());
    // Continuing is correct only if the partial file is an exact prefix of the whole, with no gap
    // and no stray bytes at its end.
    QCOMPARE(readFile(part), data.left(kept));

    f.console.behave();
    // Leaves only the second run's commands in the log for the REST check.
    f.console.clearCommands();
    // The same command line with -c in front, as a user would repeat it.
    const Result resumed = run(QStringList{"-c"} + arguments, QStringLiteral("xbox"));
    QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.err));
    QCOMPARE(commandsStarting(f.console, "REST"), QStringList{QStringLiteral("REST %1").arg(kept)});
    QCOMPARE(readFile(f.local("big.bin")), data);
}

// The bytes of each progress line on stderr ("\r1/2 files  45.0 MiB of 80.0 MiB ..."), in order.
QList<double> progressBytes(const QString& err)
{
    // Captures the first amount, the bytes done, and its unit. The total after "of" is not
    // captured.
    static const QRegularExpression shown(QStringLiteral("\\r\\d+/\\d+ files  ([\\d.]+) (B|KiB|MiB|GiB) of"));
    QList<double> bytes;
    for (auto m = shown.globalMatch(err); m.hasNext();) {
        const QRegularExpressionMatch one = m.next();
        // The position in the list is the power of 1024: "45.0 MiB" has index 2 and gives 45 *
        // 1024 * 1024 = 47185920. The pattern admits only these four units, so the lookup cannot
        // fail.
        const int power = QStringList{"B", "KiB", "MiB", "GiB"}.indexOf(one.captured(2));
        bytes << one.captured(1).toDouble() * std::pow(1024.0, power);
    }
    return bytes;
}

// Equal neighbours are accepted, as the shown figures are rounded and may repeat. An empty list
// passes too, so a caller that needs progress lines has to check for them itself.
bool neverBackwards(const QList<double>& bytes)
{
    return std::is_sorted(bytes.begin(), bytes.end());
}

// The same test body runs in both directions; the flag decides which side is the source.
void TestCli::continueAfterInterruptingTwoFiles_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("get -r") << false;
    QTest::newRow("put -r") << true;
}

// Ctrl-C while two files move side by side, then the same command with -c: each file goes on
// from what the cut left (its .part here, its temporary name on the console), into the same
// folder, and neither progress line goes backwards.
void TestCli::continueAfterInterruptingTwoFiles()
{
    QFETCH(bool, upload);
    Fixture f;
    QVERIFY(f.home.isValid());
    QVERIFY2(f.console.start(), qPrintable(f.console.errorString()));
    // Two sizes alike but different patterns, so data written to the wrong file would be noticed.
    const QByteArray data[2] = {patternData(3 * 1024 * 1024, 21), patternData(3 * 1024 * 1024, 22)};
    const QString names[2] = {"a.bin", "b.bin"};
    // Where the files come from and where their partial copies and the whole ones land.
    QString source[2], target[2], partial[2];
    for (int i = 0; i < 2; ++i) {
        // Both sides are plain folders on this machine, so the test can prepare and inspect the
        // console's files directly, whatever the direction.
        source[i] = upload ? f.local("Big/" + names[i]) : f.onConsole("/c/Big/" + names[i]);
        target[i] = upload ? f.onConsole("/e/Big/" + names[i]) : f.local("copy/" + names[i]);
        // The temporary name ends in .part on the console as well as on the PC, which lets one set
        // of checks serve both directions.
        partial[i] = target[i] + ".part";
        QVERIFY(writeFile(source[i], data[i]));
    }
    QStringList arguments = upload ? QStringList{"put", "-r", f.local("Big"), "/e"}
                                   : QStringList{"get", "-r", "/c/Big", f.local("copy")};
    // Two transfers at once are needed for the cut to leave two partial files.
    arguments << "--progress" << "--parallel" << "2" << "--console" << f.console.address() << "--user" << "xbox"
              << "--settings" << f.local("absent.ini");
    f.console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(256 * 1024));
    std::unique_ptr<QProcess> process(start(arguments, QStringLiteral("xbox")));
    // Both files must have passed 100 KiB, so neither is still waiting for its turn when the
    // signal is sent.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial[0]).size() > 100 * 1024 && QFileInfo(partial[1]).size() > 100 * 1024, 20000);
    QVERIFY(signalProcess(*process, SIGINT));
    QVERIFY(process->waitForFinished(20000));
    QCOMPARE(process->exitCode(), 130);
    const QList<double> cut = progressBytes(QString::fromUtf8(process->readAllStandardError()));
    QVERIFY2(neverBackwards(cut), qPrintable(QString::number(cut.size())));
    // Each partial file had more than 100 KiB before the signal, so the last total shown has to be
    // 200 KiB or more. This also rules out the empty list that neverBackwards() would let through.
    QVERIFY(!cut.isEmpty() && cut.constLast() >= 200 * 1024);
    // What each cut left, once the console has written what reached it.
    qint64 kept[2] = {-1, -1};
    // Polls until two readings in a row agree, for at most 50 * 200 ms = 10 s. The start value of
    // -1 matches no file size, so at least two readings are taken. Reading too early would give a
    // size smaller than the offset the next run asks for.
    for (int settled = 0; settled < 50; ++settled) {
        const qint64 now[2] = {QFileInfo(partial[0]).size(), QFileInfo(partial[1]).size()};
        if (now[0] == kept[0] && now[1] == kept[1])
            break;
        kept[0] = now[0];
        kept[1] = now[1];
        QTest::qWait(200);
    }
    for (int i = 0; i < 2; ++i) {
        QVERIFY(kept[i] > 100 * 1024 && kept[i] < data[i].size());
        QCOMPARE(readFile(partial[i]), data[i].left(kept[i]));
        // An incomplete file must not appear under its final name, where it would look finished.
        QVERIFY(!QFile::exists(target[i]));
    }

    f.console.behave();
    f.console.clearCommands();
    const Result resumed = run(QStringList{"-c"} + arguments, QStringLiteral("xbox"));
    QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.err));
    QStringList rest = commandsStarting(f.console, "REST");
    rest.sort();
    // Both lists are sorted as text, not by number. That is enough, because the same rule applies
    // to both sides.
    QStringList expected{QStringLiteral("REST %1").arg(kept[0]), QStringLiteral("REST %1").arg(kept[1])};
    expected.sort(); // (the two files' cuts in either order)
    QCOMPARE(rest, expected);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(readFile(target[i]), data[i]);
        QVERIFY(!QFile::exists(partial[i]));
    }
    const QList<double> after = progressBytes(resumed.err);
    // Covers the second run by itself; its progress includes the kept bytes and ends at the full
    // 6.0 MiB.
    QVERIFY(neverBackwards(after));
    QVERIFY2(resumed.err.contains(QStringLiteral("6.0 MiB of 6.0 MiB (100%)")), qPrintable(resumed.err));
    // The summary counts the bytes this run moved, not the ones already there.
    const qint64 moved = data[0].size() + data[1].size() - kept[0] - kept[1];
    QVERIFY2(resumed.err.contains(QStringLiteral("2 files (%1 MB)").arg(double(moved) / 1e6, 0, 'f', 1)), qPrintable(resumed.err));
}

// Without --console, --user or a password, the settings file's console, user and sealed password
// are used, as the window program keeps them.
void TestCli::consoleAndPasswordFromTheSettings()
{
    Fixture f;
    QVERIFY(f.home.isValid());
    QVERIFY2(f.console.start(), qPrintable(f.console.errorString()));
    QVERIFY(writeFile(f.onConsole("/c/save.bin"), SaveData));
    // run() passes this folder on as XDG_CONFIG_HOME, so the program and the SettingsFile below
    // work with the same quorvane-remote folder.
    const QString configHome = f.local(QStringLiteral("config"));
    const QString settingsPath = f.local(QStringLiteral("settings.ini"));
    {
        // The inner scope ends this object before the program opens the same settings file.
        SettingsFile settings(settingsPath, configHome + QStringLiteral("/quorvane-remote"));
        settings.write(Settings::evo, Settings::xboxip, f.console.address());
        settings.write(Settings::evo, Settings::xboxuser, QStringLiteral("xbox"));
        settings.writePassword(Settings::evo, Settings::xboxpass, QStringLiteral("xbox"));
    }
    // The empty password leaves QR_PASSWORD unset, so a login can succeed only with the one in the
    // settings.
    const Result result = run({"--settings", settingsPath, "ls", "/c"}, QString(), configHome);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY(result.out.contains(QLatin1String("save.bin")));
    // Checks the password as the console received it, which shows that it was stored and read back
    // intact.
    QVERIFY(f.console.commands().contains(QStringLiteral("PASS xbox")));
}

// Passes row indices, as commandLine_data() does, so severalRows() must also keep its order from
// call to call.
void TestCli::severalConsoles_data()
{
    QTest::addColumn<int>("row");
    const QList<SeveralRow> table = severalRows();
    for (int i = 0; i < table.size(); ++i)
        QTest::newRow(table.at(i).name) << i;
}

// Starts all three consoles for each row, writes them into one settings file, lets the row change
// that file and then runs the program once. No console option is added to the arguments here,
// since choosing the consoles is what the rows are about.
void TestCli::severalConsoles()
{
    QFETCH(int, row);
    const SeveralRow r = severalRows().at(row);
    Several s;
    QVERIFY(s.home.isValid());
    // Lays the tree out directly in the home folder, so that {home}/Game is the folder the push
    // rows send.
    QVERIFY(writeRawTree(s.local(QStringLiteral(".")), pushTree()));
    {
        SettingsFile settings(s.settingsPath(), s.configHome() + QStringLiteral("/quorvane-remote"));
        for (int i = 0; i < 3; ++i) {
            // One port number for all three, as consoles all listen on 21.
            FakeConsole::Options options;
            options.host = QString::fromLatin1(ConsoleHosts[i]);
            // Consoles 1 and 2 take the port console 0 is already listening on, so console 0 has
            // to be started first. The {ftpport} placeholder relies on all three sharing it.
            options.port = s.consoles[0].port();
            QVERIFY2(s.consoles[i].start(options), qPrintable(s.consoles[i].errorString()));
            // The folder has to exist beforehand because some rows create a folder directly below
            // /e.
            QVERIFY(QDir().mkpath(s.consoles[i].root() + QStringLiteral("/e")));
            // The first console uses the plain section and the others carry their number: i = 1
            // gives "evo.2" and i = 2 gives "evo.3".
            const QString section = i == 0 ? Settings::evo : QStringLiteral("evo.%1").arg(i + 1);
            settings.write(section, Settings::xboxip, s.consoles[i].address());
            settings.write(section, Settings::xboxuser, QStringLiteral("xbox"));
            settings.writePassword(section, Settings::xboxpass, QStringLiteral("xbox"));
            settings.write(QStringLiteral("consoles"), QStringLiteral("name.%1").arg(i + 1),
                           QString::fromLatin1(ConsoleNames[i]));
        }
        settings.write(QStringLiteral("consoles"), QStringLiteral("order"), QStringLiteral("1,2,3"));
        // Comes after the defaults, so that what a row writes replaces them.
        r.settings(settings);
    }
    QStringList arguments;
    for (QString a : r.arguments) {
        a.replace(QLatin1String("{home}"), s.home.path());
        a.replace(QLatin1String("{ftpport}"), QString::number(s.consoles[0].port()));
        a.replace(QLatin1String("{closed}"), QString::number(freeLoopbackPort()));
        arguments << a;
    }
    arguments << QStringLiteral("--settings") << s.settingsPath();
    // No password is given in the environment, so each console's login depends on its own section
    // of the settings.
    const Result result = run(arguments, QString(), s.configHome());
    const QString shown = QStringLiteral("%1\nstdout:\n%2\nstderr:\n%3").arg(arguments.join(' '), result.out, result.err);
    QVERIFY2(result.exitCode == r.exitCode, qPrintable(QStringLiteral("exit %1, not %2: %3").arg(result.exitCode).arg(r.exitCode).arg(shown)));
    QVERIFY2(QRegularExpression(QString::fromUtf8(r.stdoutPattern)).match(result.out).hasMatch(), qPrintable(shown));
    QVERIFY2(QRegularExpression(QString::fromUtf8(r.stderrPattern)).match(result.err).hasMatch(), qPrintable(shown));
    if (r.check)
        r.check(s);
}

// Needs no fake console: every address in the settings leads to the same closed port, so each run
// fails in the same way and only the name tells the lines apart.
void TestCli::manyConsolesOneLineEach()
{
    // 300 consoles that all refuse: every one gets its line, in order, and one line only.
    QTemporaryDir home;
    const QString settingsPath = home.filePath(QStringLiteral("settings.ini"));
    // Fetched once and used for all entries, so the expected line differs only in the number of
    // the box.
    const quint16 closed = freeLoopbackPort();
    const int count = 300;
    {
        SettingsFile settings(settingsPath, home.filePath(QStringLiteral("config/quorvane-remote")));
        QStringList order;
        for (int id = 1; id <= count; ++id) {
            order << QString::number(id);
            const QString section = id == 1 ? Settings::evo : QStringLiteral("evo.%1").arg(id);
            settings.write(section, Settings::xboxip, QStringLiteral("127.0.0.2:%1").arg(closed));
            settings.write(section, Settings::xboxuser, QStringLiteral("xbox"));
            settings.write(QStringLiteral("consoles"), QStringLiteral("name.%1").arg(id), QStringLiteral("Box %1").arg(id));
        }
        // Written out as "1,2,3" and so on up to 300; the output is expected to follow this list.
        settings.write(QStringLiteral("consoles"), QStringLiteral("order"), order.join(QLatin1Char(',')));
    }
    const Result result = run({QStringLiteral("--all"), QStringLiteral("raw"), QStringLiteral("NOOP"),
                               QStringLiteral("--settings"), settingsPath},
                              QString(), home.filePath(QStringLiteral("config")));
    QCOMPARE(result.exitCode, 2);
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), count);
    for (int i = 0; i < count; ++i) {
        // Counting alone would miss two lines that were swapped or mixed, so each position is
        // compared with its full text; the first must begin with "Box 1:".
        const QString expected = QStringLiteral("Box %1: failed (exit 2): Cannot log in to 127.0.0.2:%2: Socket Error # 111; "
                                                "Connection refused")
                                     .arg(i + 1)
                                     .arg(closed);
        QCOMPARE(lines.at(i), expected);
    }
}

// Console names in the settings file, with escape sequences in them, as a hostile or careless
// editor leaves them: on a terminal every control character shows as "?", in the lines of
// --all on stdout, in their errors on stderr and in the list of names of a usage error; a pipe
// gets them as they are, as it gets the console's own text. A local name in the list of what does
// not fit on the console is shown the same way.
void TestCli::namesReachATerminalWithoutEscapes()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString settingsPath = home.filePath(QStringLiteral("settings.ini"));
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort());
    // Two escape characters, each expected as one "?", which gives "Red?[31mX?[0m". The printable
    // rest of a sequence stays.
    const QString red = QStringLiteral("Red\x1b[31mX\x1b[0m");
    const QString title = QStringLiteral("Title\x1b]0;owned\x07\u009b2J");
    {
        SettingsFile settings(settingsPath, home.filePath(QStringLiteral("keys")));
        settings.write(Settings::evo, Settings::xboxip, closed);
        settings.write(QStringLiteral("evo.2"), Settings::xboxip, closed);
        settings.write(QStringLiteral("consoles"), QStringLiteral("order"), QStringLiteral("1,2"));
        settings.write(QStringLiteral("consoles"), QStringLiteral("name.1"), red);
        settings.write(QStringLiteral("consoles"), QStringLiteral("name.2"), title);
    }
    // Looks in out alone, which is enough because runOnTerminal() puts both streams there.
    const auto noEscapes = [](const Result& r) {
        return !r.out.contains(QChar(0x1b)) && !r.out.contains(QChar(0x07)) && !r.out.contains(QChar(0x9b));
    };
    const Result all = runOnTerminal({"--settings", settingsPath, "--all", "raw", "NOOP"});
    QVERIFY2(all.exitCode == 2, qPrintable(all.out));
    QVERIFY2(noEscapes(all), qPrintable(all.out));
    // The line end in front shows that the name starts a line of its own, as the result lines on
    // stdout do.
    QVERIFY2(all.out.contains(QLatin1String("\nRed?[31mX?[0m: failed (exit 2): Cannot log in")), qPrintable(all.out));
    QVERIFY2(all.out.contains(QLatin1String("\nTitle?]0;owned??2J: failed (exit 2)")), qPrintable(all.out));
    // The message for stderr: it begins with the program's name and has no "failed (exit 2)".
    QVERIFY2(all.out.contains(QLatin1String("quorvane-remote-cli: Red?[31mX?[0m: Cannot log in")), qPrintable(all.out));

    // A name that no console has, so the error message has to list the known names, which is
    // another way for them to reach the terminal.
    const Result unknown = runOnTerminal({"--settings", settingsPath, "--consoles", "nobody", "raw", "NOOP"});
    QVERIFY2(unknown.exitCode == 1, qPrintable(unknown.out));
    QVERIFY2(noEscapes(unknown), qPrintable(unknown.out));
    QVERIFY2(unknown.out.contains(QLatin1String("the settings name Red?[31mX?[0m, Title?]0;owned??2J.")),
             qPrintable(unknown.out));

    // The same command through a pipe, where the name must come out with its escape characters
    // unchanged.
    const Result piped = run({"--settings", settingsPath, "--all", "raw", "NOOP"}, QString());
    QVERIFY2(piped.out.contains(red + QStringLiteral(": failed")), qPrintable(piped.out));

    FakeConsole console;
    QVERIFY2(console.start(), qPrintable(console.errorString()));
    // 51 bytes with the escape character counted as one, so it exceeds the limit of 42 and appears
    // in the list of refused names.
    const QString unfit = QStringLiteral("bad\x1b[2J_and_far_too_long_for_the_console_drives.xbe");
    QVERIFY(writeFile(home.filePath(unfit), "x"));
    const Result put = runOnTerminal({"--settings", home.filePath(QStringLiteral("absent.ini")), "--console",
                                      console.address(), "--user", "xbox", "put", home.filePath(unfit), "/e"},
                                     QStringLiteral("xbox"));
    QVERIFY2(put.exitCode == 4, qPrintable(put.out));
    QVERIFY2(noEscapes(put), qPrintable(put.out));
    QVERIFY2(put.out.contains(QLatin1String("bad?[2J_and_far_too_long")), qPrintable(put.out));
}

// --password-file naming a FIFO: the command line waits for its writer, and says so; Ctrl-C
// ends that wait at once (the first one, with the interrupted exit code, nothing sent), and a
// writer's password, written in two pieces, is used.
void TestCli::passwordFromAFifo()
{
    Fixture f;
    QVERIFY(f.home.isValid());
    QVERIFY2(f.console.start(), qPrintable(f.console.errorString()));
    const QString fifo = f.local(QStringLiteral("password"));
    // A FIFO has no content and no size; a reader has to wait until another process opens it and
    // writes.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QStringList arguments{"--password-file", fifo, "ls", "--console", f.console.address(), "--user", "xbox",
                                "--settings", f.local("absent.ini")};
    // Collects stderr over several polls, because each read empties the process's buffer and the
    // message may arrive in pieces.
    QByteArray err;
    const auto waiting = [&err](QProcess& process) {
        err += process.readAllStandardError();
        return err.contains("Waiting for the password from");
    };

    // Nothing opens the FIFO for writing in this first half, so without the interrupt the program
    // would go on waiting.
    std::unique_ptr<QProcess> unwritten(start(arguments, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(waiting(*unwritten), 20000);
    // Measured from just before the signal, to show that the wait itself is interrupted and does
    // not run on to some later timeout.
    QElapsedTimer sinceInterrupt;
    sinceInterrupt.start();
    QVERIFY(signalProcess(*unwritten, SIGINT));
    QTRY_VERIFY_WITH_TIMEOUT(unwritten->state() == QProcess::NotRunning, 3000);
    QVERIFY2(sinceInterrupt.elapsed() < 3000, qPrintable(QString::number(sinceInterrupt.elapsed())));
    QCOMPARE(unwritten->exitStatus(), QProcess::NormalExit);
    QCOMPARE(unwritten->exitCode(), 130);
    err += unwritten->readAllStandardError();
    // Must be the last line: after the interrupt no further error, such as one about a missing
    // password, may follow.
    QVERIFY2(err.endsWith("quorvane-remote-cli: Interrupted.\n"), err.constData());
    // The password is needed before the login, so an interrupted wait must leave the console
    // untouched.
    QCOMPARE(f.console.commands(), QStringList());

    // The message of the first run is still in here, and waiting() would otherwise report it at
    // once for the second.
    err.clear();
    std::unique_ptr<QProcess> written(start(arguments, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(waiting(*written), 20000);
    // Opening a FIFO for writing blocks until a reader has opened it, so this comes only after the
    // program has announced that it is waiting.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(writer >= 0);
    // The first piece has no line end, and the pause below lets it arrive alone. A reader that
    // took one read for the whole would send "xb".
    QCOMPARE(::write(writer, "xb", 2), ssize_t(2));
    QTest::qWait(200);
    QCOMPARE(::write(writer, "ox\r\nrest\n", 10), ssize_t(10));
    ::close(writer);
    QTRY_VERIFY_WITH_TIMEOUT(written->state() == QProcess::NotRunning, 20000);
    err += written->readAllStandardError();
    QVERIFY2(written->exitCode() == 0, err.constData());
    // Both pieces were joined and everything from the line end on was left out, the following line
    // included.
    QVERIFY(f.console.commands().contains(QStringLiteral("PASS xbox")));
}

// Starts the tests without a graphical application, so no display is needed; the event loop that
// QProcess and qWait() depend on is still there.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
