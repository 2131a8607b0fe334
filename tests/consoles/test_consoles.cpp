// The list of consoles and the settings file: one table of settings texts in, the consoles read
// from them, one change, and the file's text after the list is saved. Finding consoles: the
// networks that may be tried, and a scan of 127.0.0.0/24 (never any other network) with fake
// consoles on addresses of their own.

#include "../web_commands/http_recorder.h"
#include "peers.h"
#include "platform/secret/secret_store.h"
#include "services/console_list.h"
#include "services/console_scanner.h"
#include "services/console_profile.h"
#include "services/settings_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// A file a single-console program wrote: CR LF, a comment, other sections around the two.
const QByteArray OldFile = "; settings\r\n[nex]\r\nxboxip=10.0.0.5\r\nxboxuser=xbox\r\nxboxpass=xbox\r\n"
                           "xboxxml=E:\\\\DASH\\\\\r\ncompsip=10.0.0.9\r\n[theme]\r\ncurrtheme=2\r\n"
                           "[evo]\r\nxboxip=10.0.0.5:21\r\nxboxuser=evo\r\nxboxini=/c/\r\n[browser]\r\nmaxtransfers=4\r\n";

// Three consoles in the order 1, 3, 2, the third current; console 2's neXgen password sealed
// ("{sealed}" is replaced by a sealed "hunter2" before the row runs).
const QByteArray ThreeFile = "[nex]\nxboxip=10.0.0.5\n[evo]\nxboxip=10.0.0.5\n"
                             "[consoles]\norder=1,3,2\ncurrent=3\nname.1=Hall\nname.2=Bedroom\nname.3=Attic\n"
                             "[nex.2]\nxboxip=10.0.0.6\nxboxuser=xbox\nxboxpass={sealed}\n"
                             "[evo.2]\nxboxip=10.0.0.6:2121\n"
                             "[theme]\ncurrtheme=1\n"
                             "[nex.3]\nxboxip=attic.lan\n[evo.3]\nxboxip=attic.lan\nxboxini=/e/\n";

struct Row
{
    const char* name;
    QByteArray file;
    // Each console as "id|name|neXgen address|EvolutionX address|neXgen password", in order;
    // the current one marked with a leading "*".
    QStringList consoles;
    std::function<void(ConsoleList&)> change; // then saved
    QByteArray fileAfter;                     // "{sealed}" as in file: the seal kept byte for byte
    // What the saved file reads back as, when the change made one that cannot be written out
    // here (a new seal); empty: the consoles of fileAfter read back as they are.
    QStringList consolesAfter = {};
    // Saved as a change of the list alone (ConsoleList::saveList).
    bool listOnly = false;
    // What another copy of the program writes between the load and the save.
    std::function<void(SettingsFile&)> meanwhile = {};
};

// ---- A settings file of many consoles ----

QByteArray sectionName(const char* base, int id)
{
    return id == 1 ? QByteArray(base) : QByteArray(base) + '.' + QByteArray::number(id);
}

QByteArray addressOf(int id)
{
    return "10." + QByteArray::number(id / 250) + '.' + QByteArray::number(id % 250) + ".1";
}

// Each console's two sections as the options windows write them; every hundredth with a sealed
// neXgen password.
QByteArray consoleSections(int id)
{
    return '[' + sectionName("nex", id) + "]\nxboxip=" + addressOf(id) + "\nxboxuser=user" + QByteArray::number(id)
           + (id % 100 == 0 ? "\nxboxpass={sealed}" : "") + "\nxboxxml=/c/\ncompsip=10.0.0.2\n[" + sectionName("evo", id)
           + "]\nxboxip=" + addressOf(id) + ":21\nxboxuser=evo\nxboxini=/e/\n";
}

// The section "consoles" of these consoles, named "Box <id>": its order in pieces of whole ids of
// at most 1,000 characters (order, order.2, ...), or in one value as versions before 2.3 wrote it.
QByteArray listSection(const QList<int>& ids, int current, bool onePiece)
{
    QList<QByteArray> pieces{QByteArray()};
    for (const int id : ids) {
        const QByteArray text = QByteArray::number(id);
        if (!onePiece && !pieces.last().isEmpty() && pieces.last().size() + 1 + text.size() > 1000)
            pieces << QByteArray();
        pieces.last() += (pieces.last().isEmpty() ? "" : ",") + text;
    }
    QByteArray section = "[consoles]\n";
    for (int i = 0; i < pieces.size(); ++i)
        section += (i == 0 ? QByteArray("order") : "order." + QByteArray::number(i + 1)) + '=' + pieces.at(i) + '\n';
    section += "current=" + QByteArray::number(current) + '\n';
    for (const int id : ids)
        section += "name." + QByteArray::number(id) + "=Box " + QByteArray::number(id) + '\n';
    return section;
}

QList<int> idsUpTo(int count)
{
    QList<int> ids;
    for (int id = 1; id <= count; ++id)
        ids << id;
    return ids;
}

QByteArray manyConsoleSections(int count)
{
    QByteArray text;
    for (int id = 1; id <= count; ++id)
        text += consoleSections(id);
    return text;
}

QStringList manyConsolesRead(int count, int current)
{
    QStringList lines;
    for (int id = 1; id <= count; ++id) {
        const QString address = QString::fromLatin1(addressOf(id));
        lines << QStringLiteral("%1%2|Box %2|%3|%3:21|%4")
                     .arg(id == current ? QStringLiteral("*") : QString())
                     .arg(id)
                     .arg(address, id % 100 == 0 ? QStringLiteral("hunter2") : QString());
    }
    return lines;
}

QStringList describe(const ConsoleList& list)
{
    QStringList lines;
    for (int i = 0; i < list.count(); ++i) {
        Console& c = *list.at(i);
        lines << QStringLiteral("%1%2|%3|%4|%5|%6")
                     .arg(&c == list.current() ? QStringLiteral("*") : QString())
                     .arg(c.id())
                     .arg(c.name(), c.nexProfile().values().address, c.evoProfile().values().address,
                          c.nexProfile().values().password);
    }
    return lines;
}

QList<Row> rows()
{
    const auto nothing = [](ConsoleList&) {};
    return {
        {"a file written before: console 1 from its two sections, saved unchanged", OldFile,
         {"*1|Console 1|10.0.0.5|10.0.0.5:21|xbox"}, nothing, OldFile},
        {"a changed address of console 1 goes into [nex] alone", OldFile,
         {"*1|Console 1|10.0.0.5|10.0.0.5:21|xbox"},
         [](ConsoleList& l) { l.at(0)->nexProfile().setAddress(QStringLiteral("10.0.0.7")); },
         QByteArray(OldFile).replace("xboxip=10.0.0.5\r\nxboxuser=xbox", "xboxip=10.0.0.7\r\nxboxuser=xbox")},
        {"three consoles in their order, the current one, a sealed password in [nex.2]; saved unchanged",
         ThreeFile, {"1|Hall|10.0.0.5|10.0.0.5|", "*3|Attic|attic.lan|attic.lan|", "2|Bedroom|10.0.0.6|10.0.0.6:2121|hunter2"},
         nothing, ThreeFile},
        {"a removed console's sections and name go; the rest stays", ThreeFile,
         {"1|Hall|10.0.0.5|10.0.0.5|", "*3|Attic|attic.lan|attic.lan|", "2|Bedroom|10.0.0.6|10.0.0.6:2121|hunter2"},
         [](ConsoleList& l) { QVERIFY(l.remove(l.byName(QStringLiteral("bedroom")))); },
         "[nex]\nxboxip=10.0.0.5\n[evo]\nxboxip=10.0.0.5\n[theme]\ncurrtheme=1\n"
         "[nex.3]\nxboxip=attic.lan\n[evo.3]\nxboxip=attic.lan\nxboxini=/e/\n"
         "[consoles]\norder=1,3\ncurrent=3\nname.1=Hall\nname.3=Attic\n"},
        {"removing the current console makes the one before it current", ThreeFile,
         {"1|Hall|10.0.0.5|10.0.0.5|", "*3|Attic|attic.lan|attic.lan|", "2|Bedroom|10.0.0.6|10.0.0.6:2121|hunter2"},
         [](ConsoleList& l) { QVERIFY(l.remove(l.current())); },
         "[nex]\nxboxip=10.0.0.5\n[evo]\nxboxip=10.0.0.5\n"
         "[nex.2]\nxboxip=10.0.0.6\nxboxuser=xbox\nxboxpass={sealed}\n[evo.2]\nxboxip=10.0.0.6:2121\n"
         "[theme]\ncurrtheme=1\n"
         "[consoles]\norder=1,2\ncurrent=1\nname.1=Hall\nname.2=Bedroom\n"},
        {"a second console added to an old file: its own sections, a sealed password, the list", OldFile,
         {"*1|Console 1|10.0.0.5|10.0.0.5:21|xbox"},
         [](ConsoleList& l) {
             Console* c = l.add(QStringLiteral("Box 2"));
             c->nexProfile().setAddress(QStringLiteral("10.0.0.8"));
             c->nexProfile().setPassword(QStringLiteral("s3cret"));
             c->evoProfile().setAddress(QStringLiteral("10.0.0.8"));
             l.setCurrent(c);
         },
         {}, {"1|Console 1|10.0.0.5|10.0.0.5:21|xbox", "*2|Box 2|10.0.0.8|10.0.0.8|s3cret"}},
        {"an order that names nothing usable is console 1 alone; an unknown current is the first",
         "[consoles]\norder=x,-2,\ncurrent=7\n[nex]\nxboxip=1.2.3.4\n", {"*1|Console 1|1.2.3.4||"}, nothing,
         "[nex]\nxboxip=1.2.3.4\n"},
        {"names: a taken or empty one gets the default, a rename to a taken name is refused",
         "[consoles]\norder=1,2,3\nname.1=A\nname.2=a\n", {"*1|A|||", "2|Console 2|||", "3|Console 3|||"},
         [](ConsoleList& l) {
             QVERIFY(!l.rename(l.at(2), QStringLiteral("console 2")));
             QVERIFY(!l.rename(l.at(2), QStringLiteral("  ")));
             QVERIFY(l.rename(l.at(2), QStringLiteral(" Garage ")));
             QCOMPARE(l.duplicate(l.at(0))->name(), QStringLiteral("A copy"));
             QVERIFY(!l.remove(l.byId(9)));
         },
         {}, {"*1|A|||", "4|A copy|||", "2|Console 2|||", "3|Garage|||"}},
        {"a change of the list alone: what is typed for a listed console stays unsaved, a new console is written",
         ThreeFile, {"1|Hall|10.0.0.5|10.0.0.5|", "*3|Attic|attic.lan|attic.lan|", "2|Bedroom|10.0.0.6|10.0.0.6:2121|hunter2"},
         [](ConsoleList& l) {
             l.at(0)->nexProfile().setAddress(QStringLiteral("10.9.9.9"));
             QVERIFY(l.rename(l.byName(QStringLiteral("Attic")), QStringLiteral("Loft")));
             Console* c = l.add(QStringLiteral("Box 4"));
             c->nexProfile().setAddress(QStringLiteral("10.0.0.9"));
             c->evoProfile().setAddress(QStringLiteral("10.0.0.9"));
         },
         {},
         {"1|Hall|10.0.0.5|10.0.0.5|", "*3|Loft|attic.lan|attic.lan|", "2|Bedroom|10.0.0.6|10.0.0.6:2121|hunter2",
          "4|Box 4|10.0.0.9|10.0.0.9|"},
         true},
        {"a console another copy added after the load keeps its sections, its name and its place in the list",
         ThreeFile, {"1|Hall|10.0.0.5|10.0.0.5|", "*3|Attic|attic.lan|attic.lan|", "2|Bedroom|10.0.0.6|10.0.0.6:2121|hunter2"},
         [](ConsoleList& l) { QVERIFY(l.rename(l.byName(QStringLiteral("Attic")), QStringLiteral("Loft"))); },
         {},
         {"1|Hall|10.0.0.5|10.0.0.5|", "*3|Loft|attic.lan|attic.lan|", "2|Bedroom|10.0.0.6|10.0.0.6:2121|hunter2",
          "4|Garage|10.0.0.10||"},
         true,
         [](SettingsFile& f) {
             f.write(QStringLiteral("nex.4"), Settings::xboxip, QStringLiteral("10.0.0.10"));
             f.write(ConsoleList::Section, QStringLiteral("order"), QStringLiteral("1,3,2,4"));
             f.write(ConsoleList::Section, QStringLiteral("name.4"), QStringLiteral("Garage"));
         }},
        {"a section at the last id: a new console takes the lowest id that nothing has",
         "[consoles]\norder=1,2\nname.2=B\n[nex.99999]\nxboxip=9.9.9.9\n", {"*1|Console 1|||", "2|B|||"},
         [](ConsoleList& l) { QCOMPARE(l.add(QStringLiteral("C"))->id(), 3); },
         "[nex.99999]\nxboxip=9.9.9.9\n[consoles]\norder=1,2,3\ncurrent=1\nname.1=Console 1\nname.2=B\nname.3=C\n"},
        {"1,000 consoles, the order in four pieces: all load in order, the current one kept; saved unchanged",
         manyConsoleSections(1000) + listSection(idsUpTo(1000), 700, false), manyConsolesRead(1000, 700), nothing,
         manyConsoleSections(1000) + listSection(idsUpTo(1000), 700, false)},
        {"1,000 consoles and the sections of an unlisted one: a new console's id collides with nothing, "
         "every console's keys stay byte for byte",
         manyConsoleSections(1000) + "[nex.1500]\nxboxip=10.0.15.0\n[evo.1500]\nxboxip=10.0.15.0\n"
             + listSection(idsUpTo(1000), 1000, false),
         manyConsolesRead(1000, 1000),
         [](ConsoleList& l) {
             Console* c = l.add(QStringLiteral("Box 1501"));
             QCOMPARE(c->id(), 1501);
             c->nexProfile().setAddress(QStringLiteral("10.6.1.1"));
             c->evoProfile().setAddress(QStringLiteral("10.6.1.1:21"));
         },
         manyConsoleSections(1000) + "[nex.1500]\nxboxip=10.0.15.0\n[evo.1500]\nxboxip=10.0.15.0\n"
             + "[nex.1501]\nxboxip=10.6.1.1\n[evo.1501]\nxboxip=10.6.1.1:21\n"
             + listSection(idsUpTo(1000) << 1501, 1000, false)},
        {"1,000 consoles as 2.2 wrote them, the order in one value that the read cuts: all load, the current "
         "one kept; a new console is 1001, and the save splits the order and keeps every console's keys byte for byte",
         manyConsoleSections(1000) + listSection(idsUpTo(1000), 1000, true), manyConsolesRead(1000, 1000),
         [](ConsoleList& l) {
             Console* c = l.add();
             QCOMPARE(c->id(), 1001);
             QCOMPARE(c->name(), QStringLiteral("Console 1001"));
             c->nexProfile().setAddress(QStringLiteral("10.4.1.1"));
         },
         manyConsoleSections(1000) + "[nex.1001]\nxboxip=10.4.1.1\n"
             + QByteArray(listSection(idsUpTo(1000) << 1001, 1000, false))
                   .replace("name.1001=Box 1001", "name.1001=Console 1001")},
    };
}

class TestConsoles : public QObject
{
    Q_OBJECT

private slots:
    void loadAndSave_data();
    void loadAndSave();
    void lastConsoleStays();
    void networksToTry();
    void scanFindsTheFakeConsoles();
};

void TestConsoles::loadAndSave_data()
{
    QTest::addColumn<int>("index");
    const QList<Row> table = rows();
    for (int i = 0; i < table.size(); ++i)
        QTest::newRow(table.at(i).name) << i;
}

void TestConsoles::loadAndSave()
{
    QFETCH(int, index);
    {
        const Row row = rows().at(index);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString keys = dir.filePath(QStringLiteral("keys"));
        const QString sealed = SecretStore(keys).seal(QStringLiteral("hunter2"));
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(row.file).replace("{sealed}", sealed.toUtf8()));
        }
        SettingsFile settings(path, keys);
        ConsoleList list;
        list.load(settings);
        QCOMPARE(describe(list), row.consoles);
        row.change(list);
        if (QTest::currentTestFailed())
            return;
        if (row.meanwhile)
            row.meanwhile(settings);
        row.listOnly ? list.saveList(settings) : list.save(settings);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray after = f.readAll();
        if (!row.fileAfter.isEmpty())
            QCOMPARE(after, QByteArray(row.fileAfter).replace("{sealed}", sealed.toUtf8()));
        // The list's own values are read back whole, far from the read's 2,047 characters.
        for (const QString& key : settings.keys(ConsoleList::Section))
            QVERIFY2(settings.read(ConsoleList::Section, key).size() <= ConsoleList::OrderPieceLength, qPrintable(key));
        // No password is written in the clear, and what was saved reads back as the list was.
        QVERIFY(!after.contains("s3cret"));
        QVERIFY(!after.contains("hunter2"));
        ConsoleList again;
        again.load(settings);
        QCOMPARE(describe(again), row.consolesAfter.isEmpty() ? describe(list) : row.consolesAfter);
    }
}

void TestConsoles::lastConsoleStays()
{
    ConsoleList list;
    QSignalSpy changed(&list, &ConsoleList::currentChanged);
    QVERIFY(!list.remove(list.current()));
    TransferSettings settings;
    settings.maxWorkers = 5;
    list.setTransferSettings(settings);
    Console* second = list.add();
    QCOMPARE(second->transfers().settings().maxWorkers, 5);
    QCOMPARE(second->name(), QStringLiteral("Console 2"));
    QCOMPARE(second->nexProfile().section(), QStringLiteral("nex.2"));
    QCOMPARE(second->evoProfile().section(), QStringLiteral("evo.2"));
    list.setCurrent(second);
    QCOMPARE(changed.size(), 1);
    // A console with queued jobs stays until they are gone; its queue is its own.
    const quint64 job = list.at(0)->transfers().addDownload(QStringLiteral("/c/save.bin"), false, 10,
                                                            QDir::temp().filePath(QStringLiteral("never-moved.bin")));
    QCOMPARE(second->transfers().waitingCount(), 0);
    QVERIFY(!list.remove(list.at(0)));
    list.at(0)->transfers().remove(job);
    QVERIFY(list.remove(list.at(0)));
    QCOMPARE(list.current(), second);
    QVERIFY(!list.remove(second));
    // A new console never takes a removed one's id, whose sections the next save takes out.
    QCOMPARE(list.add()->id(), 3);
    // A name is kept short enough to be read back whole.
    Console* named = list.add(QString(300, QLatin1Char('x')));
    QCOMPARE(named->name(), QString(ConsoleList::MaxNameLength, QLatin1Char('x')));
    QCOMPARE(list.duplicate(named)->name().size(), ConsoleList::MaxNameLength - 11 + 5);
}

// Which network an interface's address gives, or none ("-"), as the scan's rule has it.
void TestConsoles::networksToTry()
{
    struct Case
    {
        const char* address;
        int prefix;
        const char* network;
    };
    const Case cases[] = {
        {"192.168.1.77", 24, "192.168.1.0/24"},
        {"192.168.1.77", 16, "192.168.0.0/22"}, // larger than /22: the /22 around the PC
        {"10.20.30.40", 8, "10.20.28.0/22"},
        {"172.31.255.1", 20, "172.31.252.0/22"},
        {"172.16.0.9", 23, "172.16.0.0/23"},
        {"192.168.7.1", 30, "192.168.7.0/30"},
        {"172.32.0.1", 24, "-"}, // just outside 172.16/12
        {"8.8.8.8", 24, "-"},
        {"100.64.1.1", 24, "-"},
        {"169.254.3.4", 16, "-"},
    };
    for (const Case& c : cases) {
        const ConsoleScanner::Network n = ConsoleScanner::networkAround(QHostAddress(QString::fromLatin1(c.address)), c.prefix);
        QCOMPARE(n.prefixLength < 0 ? QStringLiteral("-") : n.text(), QString::fromLatin1(c.network));
    }
    const ConsoleScanner::Network typed[] = {ConsoleScanner::parseNetwork(QStringLiteral("127.0.0.0/24")),
                                             ConsoleScanner::parseNetwork(QStringLiteral("8.8.8.0/24")),
                                             ConsoleScanner::parseNetwork(QStringLiteral("10.0.0.0/21")),
                                             ConsoleScanner::parseNetwork(QStringLiteral("192.168.1.9"))};
    QCOMPARE(typed[0].text(), QStringLiteral("127.0.0.0/24"));
    QCOMPARE(typed[1].prefixLength, -1);
    QCOMPARE(typed[2].prefixLength, -1);
    QCOMPARE(typed[3].prefixLength, -1);
    // Hosts only, each once; a public network given anyway yields nothing.
    ConsoleScanner::Network publicNet;
    publicNet.base = QHostAddress(QStringLiteral("8.8.8.0"));
    const QList<QHostAddress> addresses = ConsoleScanner::addressesOf({typed[0], typed[0], publicNet});
    QCOMPARE(addresses.size(), 254);
    QCOMPARE(addresses.first(), QHostAddress(QStringLiteral("127.0.0.1")));
    QCOMPARE(addresses.last(), QHostAddress(QStringLiteral("127.0.0.254")));
}

// Three fake consoles on 127.0.0.2, .5 and .9 (one FTP port number for all, as real consoles
// share port 21), the neXgen pages on .5 alone: the scan of 127.0.0.0/24 finds those three,
// with their greetings, and nothing else.
void TestConsoles::scanFindsTheFakeConsoles()
{
    FakeConsole consoles[3];
    QString error;
    QVERIFY2(startOnOnePort(consoles, {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.9")}, &error),
             qPrintable(error));
    const quint16 ftpPort = consoles[0].port();
    HttpRecorder web;
    QVERIFY2(web.start({QStringLiteral("--host"), QStringLiteral("127.0.0.5")}), qPrintable(web.errorString()));

    ConsoleScanner scanner;
    scanner.setPorts(ftpPort, web.port());
    QSignalSpy found(&scanner, &ConsoleScanner::found);
    QSignalSpy finished(&scanner, &ConsoleScanner::finished);
    scanner.start({ConsoleScanner::parseNetwork(QStringLiteral("127.0.0.0/24"))});
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(scanner.attemptsDone(), 2 * 254);

    QStringList seen;
    for (const ConsoleScanner::Found& f : scanner.results()) {
        seen << QStringLiteral("%1 %2 %3").arg(f.address.toString(), f.greeting.left(3),
                                              f.webAnswered ? QStringLiteral("web") : QStringLiteral("-"));
    }
    QCOMPARE(seen, QStringList({"127.0.0.2 220 -", "127.0.0.5 220 web", "127.0.0.9 220 -"}));
    QCOMPARE(found.size(), 3);
    // The web port was asked for the log page alone, which changes nothing on a console.
    QTRY_COMPARE(web.requests().size(), 1);
    QCOMPARE(web.requests().at(0).path, QStringLiteral("/log.html"));
}

} // namespace

QTEST_GUILESS_MAIN(TestConsoles)
#include "test_consoles.moc"
