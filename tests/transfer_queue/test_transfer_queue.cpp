// The browser's transfer queue: whole trees both ways, resume, the console's limits, questions
// answered for the rest of the queue, drops and keys, against the fake console and vsftpd.

#include "browser/browser_window.h"
#include "browser/local_name.h"
#include "browser/queue_panel.h"
#include "browser/transfer_queue.h"
#include "peers.h"
#include "platform/ftp/ftp_client.h"
#include "settings/connection_options_window.h"
#include "services/settings_file.h"
#include "sync_task.h"
#include "test_app.h"
#include "test_files.h"

#include <QDirIterator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QStringListModel>
#include <QUrl>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

using State = TransferItem::State;

// One file of a test tree: its path below the tree as the server stores it (raw bytes), and
// its content.
struct TreeFile
{
    QByteArray path;
    QByteArray content;
};

// Nested folders, an empty folder, a 0-byte file, blanks, and a name byte outside UTF-8 (0xE9,
// "é" in the console's ANSI code page).
QList<TreeFile> sampleTree()
{
    return {
        {"top.bin", patternData(70000, 1)},
        {"zero.bin", {}},
        {"with blank.txt", "blank\r\n"},
        {"caf\xE9.txt", "coffee"},
        {"Games/Halo/default.xbe", patternData(300000, 2)},
        {"Games/Halo/saves/slot 1.sav", patternData(1500, 3)},
        {"Games/readme.txt", "readme"},
        {"empty/", {}},
    };
}

// Writes the tree below root with raw byte names (a trailing "/" makes an empty folder).
bool writeRawTree(const QString& root, const QList<TreeFile>& tree)
{
    for (const TreeFile& f : tree) {
        const QByteArray path = QFile::encodeName(root) + '/' + f.path;
        if (f.path.endsWith('/')) {
            if (!QDir().mkpath(QString::fromUtf8(path)))
                return false;
            continue;
        }
        const QByteArray folder = path.left(path.lastIndexOf('/'));
        QDir().mkpath(QString::fromUtf8(folder));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, f.content.constData(), size_t(f.content.size())) == f.content.size();
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// Qt cannot name a file whose name is not UTF-8, so it cannot remove it either.
void removeRawNames(const QString& root, const QList<TreeFile>& tree)
{
    for (const TreeFile& f : tree) {
        if (!QString::fromUtf8(f.path).contains(QChar(QChar::ReplacementCharacter)))
            continue;
        ::unlink((QFile::encodeName(root) + '/' + f.path).constData());
    }
}

// Relative path -> content of every file below root, and "<folder>/" for every folder.
QMap<QString, QByteArray> readTree(const QString& root)
{
    QMap<QString, QByteArray> all;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = base.relativeFilePath(path);
        if (it.fileInfo().isDir())
            all.insert(relative + QLatin1Char('/'), {});
        else
            all.insert(relative, readFile(path));
    }
    return all;
}

// The tree as it reads on a local disk: byte names outside UTF-8 as Windows-1252 text; every
// folder on the way listed.
QMap<QString, QByteArray> expectedLocal(const QList<TreeFile>& tree)
{
    QMap<QString, QByteArray> all;
    for (const TreeFile& f : tree) {
        QString name;
        for (char c : f.path)
            name += uchar(c) < 0x80 ? QChar(QLatin1Char(c)) : QChar(char16_t(uchar(c) == 0xE9 ? 0xE9 : 0xFFFD));
        QStringList parts = name.split(QLatin1Char('/'));
        for (int i = 1; i < parts.size(); ++i)
            all.insert(parts.mid(0, i).join(QLatin1Char('/')) + QLatin1Char('/'), {});
        if (!name.endsWith(QLatin1Char('/')))
            all.insert(name, f.content);
    }
    return all;
}

struct Server
{
    std::unique_ptr<FakeConsole> console;
    std::unique_ptr<Vsftpd> vsftpd;
    QString address() const { return console ? console->address() : vsftpd->address(); }
    QString root() const { return console ? console->root() : vsftpd->root(); }
    QString user() const { return console ? QStringLiteral("xbox") : vsftpd->user(); }
    QString password() const { return console ? QStringLiteral("xbox") : vsftpd->password(); }
};

enum class Peer { ConsoleUnix, ConsoleDos, Vsftpd };

bool startServer(Server& server, Peer peer, QString* error)
{
    if (peer == Peer::Vsftpd) {
        server.vsftpd = std::make_unique<Vsftpd>();
        if (!server.vsftpd->start()) {
            *error = server.vsftpd->errorString();
            return false;
        }
        return true;
    }
    server.console = std::make_unique<FakeConsole>();
    FakeConsole::Options options;
    options.listStyle = peer == Peer::ConsoleDos ? FakeConsole::Dos : FakeConsole::Unix;
    if (!server.console->start(options)) {
        *error = server.console->errorString();
        return false;
    }
    return true;
}

// Answers the queue's questions from a list and records them.
struct Answers
{
    QList<ChoiceAnswer> queued;
    QList<ChoiceQuestion> asked;
    TransferQueue::Asker asker()
    {
        return [this](const ChoiceQuestion& q) {
            asked << q;
            if (queued.isEmpty())
                return ChoiceAnswer{q.cancelButton >= 0 ? q.cancelButton : int(q.buttons.size()) - 1, false};
            return queued.takeFirst();
        };
    }
};

QList<State> states(const TransferQueue& queue)
{
    QList<State> all;
    for (int i = 0; i < queue.count(); ++i)
        all << queue.item(i).state;
    return all;
}

QString describe(const TransferQueue& queue)
{
    QStringList rows;
    for (int i = 0; i < queue.count(); ++i) {
        const TransferItem& item = queue.item(i);
        rows << QStringLiteral("%1 [%2] %3").arg(item.remotePath).arg(int(item.state)).arg(item.error);
    }
    return rows.join(QLatin1Char('\n'));
}

} // namespace

class TestTransferQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void safeLocalNames_data();
    void safeLocalNames();
    void treeRoundTrip_data();
    void treeRoundTrip();
    void hostileNamesStayInside();
    void resumeDownloadAfterDrop_data();
    void resumeDownloadAfterDrop();
    void resumeUpload_data();
    void resumeUpload();
    void refusedRestartOffersOverwrite();
    void preflightCheck();
    void uploadWalkOrder();
    void uploadWalkInSteps();
    void answersForAll_data();
    void answersForAll();
    void failingItemDoesNotStopQueue();
    void abortOffersToDropRest();
    void dropOntoListing();
    void keysInListing();
    void disconnectStopsQueue();
    void lastLocalFolderKept();

private:
    void configure(const Server& server);
    TMainForm* form() { return m_app->w().mainForm; }
    bool connectBrowser(const Server& server);

    std::unique_ptr<TransferQueue> m_queue;
    std::unique_ptr<Answers> m_answers;
    std::unique_ptr<TestApp> m_app;
    std::unique_ptr<QTemporaryDir> m_local;
};

void TestTransferQueue::init()
{
    m_queue = std::make_unique<TransferQueue>();
    m_answers = std::make_unique<Answers>();
    m_queue->setAsker(m_answers->asker());
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
}

void TestTransferQueue::cleanup()
{
    m_queue.reset();
    m_app.reset();
}

void TestTransferQueue::configure(const Server& server)
{
    FtpClient* c = m_queue->client();
    c->setHost(server.address());
    c->setUser(server.user());
    c->setPassword(server.password());
    c->setPassive(true);
}

bool TestTransferQueue::connectBrowser(const Server& server)
{
    m_app = std::make_unique<TestApp>();
    m_app->start();
    TForm3* options = m_app->w().form3;
    options->Edit1->setText(server.address());
    options->Edit2->setText(server.user());
    options->Edit3->setText(server.password());
    form()->ConnectButton->click();
    return settle() && form()->IdFTP1->isOpen();
}

// ---- Names ----

void TestTransferQueue::safeLocalNames_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("local"); // "<refused>" when refused
    QTest::addColumn<bool>("changed");
    QTest::newRow("plain") << "Halo 2" << "Halo 2" << false;
    QTest::newRow("dot dot") << ".." << "<refused>" << false;
    QTest::newRow("dot") << "." << "<refused>" << false;
    QTest::newRow("empty") << "" << "<refused>" << false;
    QTest::newRow("slash") << "../../etc/passwd" << ".._.._etc_passwd" << true;
    QTest::newRow("backslash") << "..\\..\\boot.ini" << ".._.._boot.ini" << true;
    QTest::newRow("drive letter") << "C:\\evil" << "C__evil" << true;
    QTest::newRow("control characters") << QStringLiteral("a\x1b[2Jb\x7f") << "a_[2Jb_" << true;
    QTest::newRow("byte outside UTF-8") << QStringLiteral("caf") + QChar(0xDCE9) << QStringLiteral("caf\u00e9") << false;
    QTest::newRow("dots inside") << "...hidden.." << "...hidden.." << false;
}

void TestTransferQueue::safeLocalNames()
{
    QFETCH(QString, server);
    QFETCH(QString, local);
    QFETCH(bool, changed);
    bool wasChanged = false;
    const std::optional<QString> made = safeLocalName(server, &wasChanged);
    QCOMPARE(made.value_or(QStringLiteral("<refused>")), local);
    if (made)
        QCOMPARE(wasChanged, changed);
}

// ---- Trees ----

void TestTransferQueue::treeRoundTrip_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::newRow("fake console, Unix listing") << Peer::ConsoleUnix;
    QTest::newRow("fake console, DOS listing") << Peer::ConsoleDos;
    QTest::newRow("vsftpd") << Peer::Vsftpd;
}

void TestTransferQueue::treeRoundTrip()
{
    QFETCH(Peer, peer);
    Server server;
    QString error;
    QVERIFY2(startServer(server, peer, &error), qPrintable(error));
    const QList<TreeFile> tree = sampleTree();
    QVERIFY(writeRawTree(server.root() + QStringLiteral("/src"), tree));
    const auto tidy = qScopeGuard([&] { removeRawNames(server.root() + QStringLiteral("/src"), tree); });
    configure(server);

    // Down: the whole folder, into a local folder of another name.
    const QString down = m_local->filePath(QStringLiteral("copy"));
    m_queue->addDownload(QStringLiteral("/src"), true, -1, down);
    sync(m_queue->run());
    QVERIFY2(m_queue->countIn(State::Failed) == 0, qPrintable(describe(*m_queue)));
    QCOMPARE(readTree(down), expectedLocal(tree));
    QVERIFY(m_answers->asked.isEmpty());

    // Up again, into a new folder on the server.
    m_queue->clearFinished();
    QCOMPARE(m_queue->count(), 0);
    QCOMPARE(m_queue->addUploads({down}, QStringLiteral("/")), expectedLocal(tree).size() + 1);
    sync(m_queue->run());
    QVERIFY2(m_queue->countIn(State::Failed) == 0, qPrintable(describe(*m_queue)));
    QCOMPARE(readTree(server.root() + QStringLiteral("/copy")), expectedLocal(tree));

    if (server.console) {
        // One TYPE for the whole run, no PWD, and a folder's contents listed once.
        const QStringList commands = server.console->commands();
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^TYPE "))).size(), 1);
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^PWD"))).size(), 0);
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^LIST"))).size(), 5); // each folder down; none up, all new
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^STOR "))).size(), 7);
    }
}

void TestTransferQueue::hostileNamesStayInside()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeRawTree(server.root() + QStringLiteral("/src"),
                         {{"..\\..\\escape.txt", "x"}, {"C:boot.ini", "y"}, {"ok.txt", "z"}}));
    configure(server);
    const QString down = m_local->filePath(QStringLiteral("in/copy"));
    QStringList log;
    connect(m_queue.get(), &TransferQueue::logLine, this, [&log](const QString& line) { log << line; });
    m_queue->addDownload(QStringLiteral("/src"), true, -1, down);
    sync(m_queue->run());
    QCOMPARE(m_queue->countIn(State::Failed), 0);
    const QMap<QString, QByteArray> expected{
        {QStringLiteral(".._.._escape.txt"), "x"}, {QStringLiteral("C_boot.ini"), "y"}, {QStringLiteral("ok.txt"), "z"}};
    QCOMPARE(readTree(down), expected);
    // Nothing landed beside or above the chosen folder.
    QCOMPARE(QDir(m_local->filePath(QStringLiteral("in"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("copy")});
    QCOMPARE(log.filter(QStringLiteral(" is saved as ")).size(), 2);
}

// ---- Resume ----

void TestTransferQueue::resumeDownloadAfterDrop_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::newRow("fake console") << Peer::ConsoleUnix;
    QTest::newRow("vsftpd") << Peer::Vsftpd;
}

void TestTransferQueue::resumeDownloadAfterDrop()
{
    QFETCH(Peer, peer);
    Server server;
    QString error;
    const QByteArray data = patternData(3 * 1024 * 1024 + 17, 9);
    if (peer == Peer::Vsftpd) {
        // vsftpd cannot be told to cut a transfer: it is stopped half-way, and started again.
        server.vsftpd = std::make_unique<Vsftpd>();
        Vsftpd::Options options;
        options.maxRate = 2 * 1024 * 1024;
        QVERIFY2(server.vsftpd->start(options), qPrintable(server.vsftpd->errorString()));
    } else {
        QVERIFY2(startServer(server, peer, &error), qPrintable(error));
        server.console->setMisbehaviour(FakeConsole::Misbehaviour::dropDuringTransfer(QStringLiteral("RETR"), 1000000));
    }
    QVERIFY(writeFile(server.root() + QStringLiteral("/big.bin"), data));
    configure(server);
    const QString target = m_local->filePath(QStringLiteral("big.bin"));

    m_queue->addDownload(QStringLiteral("/big.bin"), false, data.size(), target);
    std::unique_ptr<Vsftpd> restarted; // the stopped one keeps its folder
    if (server.vsftpd) {
        connect(m_queue->client(), &FtpClient::work, this, [&server](FtpClient::WorkMode, qint64 done) {
            if (done > 1000000 && server.vsftpd->isRunning())
                server.vsftpd->stop();
        });
        sync(m_queue->run());
        disconnect(m_queue->client(), &FtpClient::work, this, nullptr);
        restarted = std::make_unique<Vsftpd>();
        QVERIFY2(restarted->start(server.vsftpd->root()), qPrintable(restarted->errorString()));
        m_queue->client()->setHost(restarted->address());
    } else {
        sync(m_queue->run());
        server.console->behave();
    }
    QCOMPARE(states(*m_queue), QList<State>{State::Failed});
    QVERIFY(!QFile::exists(target));
    const qint64 kept = QFileInfo(target + QStringLiteral(".part")).size();
    QVERIFY2(kept > 0 && kept < data.size(), qPrintable(QString::number(kept)));

    // Retried: the partial data is offered for a resume, and only the rest is fetched.
    qint64 fetched = 0;
    connect(m_queue->client(), &FtpClient::work, this, [&fetched](FtpClient::WorkMode, qint64 done) { fetched = done; });
    m_answers->queued << ChoiceAnswer{1, false}; // Overwrite, Resume, Skip
    m_queue->retryFailed();
    sync(m_queue->run());
    QCOMPARE(m_answers->asked.size(), 1);
    QCOMPARE(m_answers->asked.first().buttons,
             (QStringList{QStringLiteral("Overwrite"), QStringLiteral("Resume"), QStringLiteral("Skip")}));
    QVERIFY2(m_queue->countIn(State::Done) == 1, qPrintable(describe(*m_queue)));
    QCOMPARE(fetched, data.size() - kept);
    QVERIFY(readFile(target) == data);
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    if (server.console)
        QVERIFY(server.console->commands().contains(QStringLiteral("REST %1").arg(kept)));
}

void TestTransferQueue::resumeUpload_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<bool>("restRefused"); // the server refuses REST: APPE carries on
    QTest::newRow("fake console, REST") << Peer::ConsoleUnix << false;
    QTest::newRow("fake console, APPE") << Peer::ConsoleUnix << true;
    QTest::newRow("vsftpd, REST") << Peer::Vsftpd << false;
}

void TestTransferQueue::resumeUpload()
{
    QFETCH(Peer, peer);
    QFETCH(bool, restRefused);
    Server server;
    QString error;
    QVERIFY2(startServer(server, peer, &error), qPrintable(error));
    const QByteArray data = patternData(500000, 4);
    const QString local = m_local->filePath(QStringLiteral("save.bin"));
    QVERIFY(writeFile(local, data));
    QVERIFY(writeFile(server.root() + QStringLiteral("/save.bin"), data.left(123456)));
    if (restRefused)
        server.console->setMisbehaviour(
            FakeConsole::Misbehaviour::rawReply(QStringLiteral("REST"), "502 REST not implemented.\r\n"));
    configure(server);
    QCOMPARE(m_queue->addUploads({local}, QStringLiteral("/")), 1);
    m_answers->queued << ChoiceAnswer{1, false}; // Resume
    sync(m_queue->run());
    QVERIFY2(m_queue->countIn(State::Done) == 1, qPrintable(describe(*m_queue)));
    QCOMPARE(m_answers->asked.size(), 1);
    QVERIFY(m_answers->asked.first().text.contains(QStringLiteral("123456 of 500000")));
    QVERIFY(readFile(server.root() + QStringLiteral("/save.bin")) == data);
    if (server.console) {
        const QStringList commands = server.console->commands();
        QVERIFY(commands.contains(QStringLiteral("SIZE /save.bin")));
        QVERIFY(commands.contains(QStringLiteral("REST 123456")));
        QCOMPARE(commands.contains(QStringLiteral("APPE /save.bin")), restRefused);
    }
}

void TestTransferQueue::refusedRestartOffersOverwrite()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QByteArray data = patternData(200000, 5);
    QVERIFY(writeFile(server.root() + QStringLiteral("/a.bin"), data));
    const QString target = m_local->filePath(QStringLiteral("a.bin"));
    QVERIFY(writeFile(target + QStringLiteral(".part"), data.left(1000)));
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::rawReply(QStringLiteral("REST"), "502 No.\r\n"));
    configure(server);
    m_queue->addDownload(QStringLiteral("/a.bin"), false, data.size(), target);
    m_answers->queued << ChoiceAnswer{1, false} << ChoiceAnswer{0, false}; // Resume; then Overwrite
    sync(m_queue->run());
    QCOMPARE(m_answers->asked.size(), 2);
    QVERIFY(m_answers->asked.at(1).text.contains(QStringLiteral("502 No.")));
    QCOMPARE(states(*m_queue), QList<State>{State::Done});
    QVERIFY(readFile(target) == data);
}

// ---- The console's limits ----

void TestTransferQueue::preflightCheck()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QString name42 = QString(38, QLatin1Char('n')) + QStringLiteral(".bin");
    const QString name43 = QString(39, QLatin1Char('n')) + QStringLiteral(".bin");
    const QString up = m_local->filePath(QStringLiteral("up"));
    QVERIFY(writeFile(up + QLatin1Char('/') + name42, "fits"));
    QVERIFY(writeFile(up + QLatin1Char('/') + name43, "name too long"));
    QVERIFY(writeFile(up + QStringLiteral("/big.bin"), patternData(2001, 1)));
    QVERIFY(writeFile(up + QLatin1Char('/') + QString(43, QLatin1Char('d')) + QStringLiteral("/inside.bin"), "below"));
    // Two bytes per character on the wire: 22 of them are 44 bytes.
    QVERIFY(writeFile(up + QLatin1Char('/') + QString(22, QChar(0xE9)), "wide"));
    FileSystemLimits limits;
    limits.maxFileSize = 2000; // stands for 4 GiB
    m_queue->setLimits(limits);
    configure(server);

    // Cancel: nothing is queued, nothing is sent.
    QCOMPARE(m_queue->addUploads({up}, QStringLiteral("/")), 0);
    QCOMPARE(m_queue->count(), 0);
    QCOMPARE(m_answers->asked.size(), 1);
    const ChoiceQuestion asked = m_answers->asked.first();
    QCOMPARE(asked.buttons, (QStringList{QStringLiteral("Skip these"), QStringLiteral("Cancel")}));
    const QStringList listed = asked.details.split(QLatin1Char('\n'));
    QCOMPARE(listed.size(), 4);
    QVERIFY(asked.details.contains(name43 + QStringLiteral(" (name of 43 bytes, at most 42)")));
    QVERIFY(asked.details.contains(QStringLiteral("big.bin (2001 bytes, at most 2000)")));
    QVERIFY(asked.details.contains(QString(43, QLatin1Char('d')) + QStringLiteral(" (name of 43 bytes")));
    QVERIFY(asked.details.contains(QStringLiteral("(name of 44 bytes")));
    QVERIFY(!asked.details.contains(QLatin1Char('/') + name42 + QLatin1Char(' ')));

    // Skip these: the rest goes.
    m_answers->queued << ChoiceAnswer{0, false};
    QCOMPARE(m_queue->addUploads({up}, QStringLiteral("/")), 2); // the folder and the file that fits
    sync(m_queue->run());
    QCOMPARE(m_queue->countIn(State::Done), 2);
    const QStringList stored = server.console->commands().filter(QRegularExpression(QStringLiteral("^STOR ")));
    QCOMPARE(stored, QStringList{QStringLiteral("STOR /up/") + name42});
}

namespace {

// Direction, remote path, size and "/" for a folder of every row.
QStringList rows(const TransferQueue& queue)
{
    QStringList all;
    for (int row = 0; row < queue.count(); ++row) {
        const TransferItem& item = queue.item(row);
        all << QStringLiteral("%1 %2%3 %4")
                   .arg(item.direction == TransferItem::Direction::Upload ? QStringLiteral("up") : QStringLiteral("down"),
                        item.remotePath, item.folder ? QStringLiteral("/") : QString())
                   .arg(item.size);
    }
    return all;
}

} // namespace

// A folder before what it holds, its files (hidden ones too) before its folders, each by name; a
// link to a file goes as a file, a linked folder is left out and said so, a missing entry too.
void TestTransferQueue::uploadWalkOrder()
{
    const QString top = m_local->filePath(QStringLiteral("Top"));
    QVERIFY(writeFile(top + QStringLiteral("/b.txt"), "bb"));
    QVERIFY(writeFile(top + QStringLiteral("/.hidden"), "h"));
    QVERIFY(writeFile(top + QStringLiteral("/Sub/z.bin"), "zzz"));
    QVERIFY(writeFile(top + QStringLiteral("/Sub/Deep/d.bin"), "dddd"));
    QVERIFY(writeFile(top + QStringLiteral("/A/a.bin"), "aaaaa"));
    QVERIFY(QFile::link(top + QStringLiteral("/b.txt"), top + QStringLiteral("/link.txt")));
    QVERIFY(QFile::link(top + QStringLiteral("/A"), top + QStringLiteral("/linkdir")));
    const QString single = m_local->filePath(QStringLiteral("single.bin"));
    QVERIFY(writeFile(single, "single"));
    const QString missing = m_local->filePath(QStringLiteral("missing"));
    const QStringList expected{
        "up /up/Top/ -1", "up /up/Top/.hidden 1", "up /up/Top/b.txt 2", "up /up/Top/link.txt 2",
        "up /up/Top/A/ -1", "up /up/Top/A/a.bin 5", "up /up/Top/Sub/ -1", "up /up/Top/Sub/z.bin 3",
        "up /up/Top/Sub/Deep/ -1", "up /up/Top/Sub/Deep/d.bin 4", "up /up/single.bin 6"};
    const QStringList expectedLog{QStringLiteral("Skipped the linked folder %1.").arg(top + QStringLiteral("/linkdir")),
                                  QStringLiteral("Not found: %1").arg(missing)};

    QStringList logged;
    connect(m_queue.get(), &TransferQueue::logLine, this, [&](const QString& line) { logged << line; });
    QCOMPARE(m_queue->addUploads({top, missing, single}, QStringLiteral("/up")), expected.size());
    QCOMPARE(rows(*m_queue), expected);
    QCOMPARE(logged, expectedLog);

    // In steps, the same.
    TransferQueue stepped;
    QStringList steppedLog;
    connect(&stepped, &TransferQueue::logLine, this, [&](const QString& line) { steppedLog << line; });
    QCOMPARE(sync(stepped.addUploadsInSteps({top, missing, single}, QStringLiteral("/up"))), expected.size());
    QCOMPARE(rows(stepped), expected);
    QCOMPARE(steppedLog, expectedLog);
}

// A tree of thousands of files read in steps (the event loop runs in between) is queued as when
// read in one go; entries that break the limits are asked about once, at the end.
void TestTransferQueue::uploadWalkInSteps()
{
    const QString top = m_local->filePath(QStringLiteral("Many"));
    for (int folder = 0; folder < 40; ++folder) {
        const QString dir = top + QStringLiteral("/f%1").arg(folder, 2, 10, QLatin1Char('0'));
        QVERIFY(QDir().mkpath(dir));
        for (int file = 0; file < 150; ++file) {
            QFile f(dir + QStringLiteral("/%1.bin").arg(file, 3, 10, QLatin1Char('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(file % 7, 'x'));
        }
    }
    QVERIFY(writeFile(top + QStringLiteral("/f07/") + QString(43, QLatin1Char('n')), "long name"));
    QVERIFY(writeFile(top + QStringLiteral("/f33/big.bin"), QByteArray(3000, 'b')));
    FileSystemLimits limits;
    limits.maxFileSize = 2000;
    m_queue->setLimits(limits);
    m_answers->queued << ChoiceAnswer{0, false}; // Skip these
    const int inOneGo = m_queue->addUploads({top}, QStringLiteral("/"));
    QCOMPARE(inOneGo, 1 + 40 + 40 * 150);

    TransferQueue stepped;
    stepped.setLimits(limits);
    Answers answers;
    answers.queued << ChoiceAnswer{0, false};
    stepped.setAsker(answers.asker());
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(0);
    // A folder per step: the event loop runs some forty times in between.
    QCOMPARE(sync(stepped.addUploadsInSteps({top}, QStringLiteral("/"), 0)), inOneGo);
    ticker.stop();
    QVERIFY(ticks >= 40);
    QCOMPARE(rows(stepped), rows(*m_queue));
    QCOMPARE(answers.asked.size(), 1);
    QCOMPARE(answers.asked.first().details, m_answers->asked.first().details);

    // With the usual step, the same again.
    TransferQueue usual;
    usual.setLimits(limits);
    answers.queued << ChoiceAnswer{0, false};
    usual.setAsker(answers.asker());
    QCOMPARE(sync(usual.addUploadsInSteps({top}, QStringLiteral("/"))), inOneGo);
    QCOMPARE(rows(usual), rows(*m_queue));
}

void TestTransferQueue::answersForAll_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("expected"); // the local files' content afterwards
    QTest::newRow("skip all") << 2 << QByteArray("old");
    QTest::newRow("overwrite all") << 0 << QByteArray("new content");
}

void TestTransferQueue::answersForAll()
{
    QFETCH(int, button);
    QFETCH(QByteArray, expected);
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    const QString down = m_local->filePath(QStringLiteral("src"));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        QVERIFY(writeFile(server.root() + QStringLiteral("/src/") + QLatin1String(name), "new content"));
        QVERIFY(writeFile(down + QLatin1Char('/') + QLatin1String(name), "old"));
    }
    configure(server);
    m_queue->addDownload(QStringLiteral("/src"), true, -1, down);
    m_answers->queued << ChoiceAnswer{button, true};
    sync(m_queue->run());
    QCOMPARE(m_answers->asked.size(), 1); // once, for all three
    QCOMPARE(m_answers->asked.first().buttons,
             (QStringList{QStringLiteral("Overwrite"), QStringLiteral("Resume"), QStringLiteral("Skip")}));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        QCOMPARE(readFile(down + QLatin1Char('/') + QLatin1String(name)), expected);
    QCOMPARE(m_queue->countIn(button == 2 ? State::Skipped : State::Done), button == 2 ? 3 : 4);
    QCOMPARE(server.console->commands().filter(QRegularExpression(QStringLiteral("^RETR "))).size(), button == 2 ? 0 : 3);
}

// ---- Failures and aborts ----

void TestTransferQueue::failingItemDoesNotStopQueue()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/one.bin"), "1"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/three.bin"), "3"));
    configure(server);
    m_queue->addDownload(QStringLiteral("/one.bin"), false, 1, m_local->filePath(QStringLiteral("one.bin")));
    m_queue->addDownload(QStringLiteral("/two.bin"), false, 1, m_local->filePath(QStringLiteral("two.bin")));
    m_queue->addDownload(QStringLiteral("/three.bin"), false, 1, m_local->filePath(QStringLiteral("three.bin")));
    QStringList failures;
    connect(m_queue.get(), &TransferQueue::itemFailed, this, [&failures](const QString& e) { failures << e; });
    sync(m_queue->run());
    QCOMPARE(states(*m_queue), (QList<State>{State::Done, State::Failed, State::Done}));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(m_queue->item(1).error.contains(QStringLiteral("No such file")), qPrintable(m_queue->item(1).error));
    QCOMPARE(readFile(m_local->filePath(QStringLiteral("three.bin"))), QByteArray("3"));
    QVERIFY(!QFile::exists(m_local->filePath(QStringLiteral("two.bin"))));

    // Retried once the file is there.
    QVERIFY(writeFile(server.root() + QStringLiteral("/two.bin"), "2"));
    m_queue->retryFailed();
    sync(m_queue->run());
    QCOMPARE(states(*m_queue), (QList<State>{State::Done, State::Done, State::Done}));
    QCOMPARE(readFile(m_local->filePath(QStringLiteral("two.bin"))), QByteArray("2"));
}

void TestTransferQueue::abortOffersToDropRest()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        QVERIFY(writeFile(server.root() + QLatin1Char('/') + QLatin1String(name), patternData(400000, 1)));
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(100 * 1024));
    configure(server);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        m_queue->addDownload(QStringLiteral("/") + QLatin1String(name), false, 400000,
                             m_local->filePath(QLatin1String(name)));
    connect(m_queue->client(), &FtpClient::work, this, [this](FtpClient::WorkMode, qint64 done) {
        if (done > 0)
            m_queue->abortCurrent();
    });
    m_answers->queued << ChoiceAnswer{0, false}; // Drop them
    sync(m_queue->run());
    QVERIFY2(states(*m_queue) == (QList<State>{State::Failed, State::Skipped, State::Skipped}), qPrintable(describe(*m_queue)));
    QCOMPARE(m_queue->item(0).error, QStringLiteral("Transfer aborted."));
    QVERIFY(m_answers->asked.first().text.contains(QStringLiteral("2 waiting")));
    // The partial data stays for a resume; the file's own name is not taken.
    QVERIFY(QFile::exists(m_local->filePath(QStringLiteral("a.bin.part"))));
    QVERIFY(!QFile::exists(m_local->filePath(QStringLiteral("a.bin"))));
}

// ---- The browser window ----

void TestTransferQueue::dropOntoListing()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(QDir(server.root()).mkpath(QStringLiteral("E/Apps")));
    QVERIFY(connectBrowser(server));
    form()->CurrentDirEdit->setText(QStringLiteral("/E/Apps"));
    form()->ChDirButton->click();
    QVERIFY(settle());
    QCOMPARE(form()->listedDir(), QStringLiteral("/E/Apps"));

    const QString folder = m_local->filePath(QStringLiteral("Tool"));
    QVERIFY(writeFile(folder + QStringLiteral("/default.xbe"), patternData(5000, 3)));
    QVERIFY(writeFile(folder + QStringLiteral("/media/logo.png"), "png"));
    const QString single = m_local->filePath(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(single, "notes"));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(single)});
    QWidget* target = form()->DirectoryListBox->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(form()->QueuePanel1->isVisibleTo(form()));
    QTRY_VERIFY_WITH_TIMEOUT(!form()->Queue->isRunning(), 20000);
    QVERIFY(settle());
    QCOMPARE(form()->Queue->countIn(State::Done), 5);
    QVERIFY(readFile(server.root() + QStringLiteral("/E/Apps/Tool/default.xbe")) == patternData(5000, 3));
    QCOMPARE(readFile(server.root() + QStringLiteral("/E/Apps/Tool/media/logo.png")), QByteArray("png"));
    QCOMPARE(readFile(server.root() + QStringLiteral("/E/Apps/notes.txt")), QByteArray("notes"));
    // The listing shows what came.
    QTRY_VERIFY(form()->DirectoryListModel->stringList().join(QLatin1Char('|')).contains(QStringLiteral("notes.txt")));
    QVERIFY(form()->QueuePanel1->summaryText().startsWith(QStringLiteral("Queue: 3 of 3 files")));

    // Text that is not a local file is refused.
    QMimeData text;
    text.setText(QStringLiteral("http://example.invalid/x"));
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &refused);
    QVERIFY(!refused.isAccepted());
}

void TestTransferQueue::keysInListing()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/Games/Halo/default.xbe"), "xbe"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/Games/Halo/saves/1.sav"), "sav"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/Games/readme.txt"), "r"));
    QVERIFY(connectBrowser(server));
    QListView* list = form()->DirectoryListBox;
    auto selectName = [this](const QString& name) {
        const QStringList lines = form()->DirectoryListModel->stringList();
        for (int row = 0; row < lines.size(); ++row) {
            if (lines.at(row).endsWith(QLatin1Char(' ') + name)) {
                form()->DirectoryListBox->setCurrentIndex(form()->DirectoryListModel->index(row));
                return true;
            }
        }
        return false;
    };

    QVERIFY(selectName(QStringLiteral("Games")));
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(settle());
    QCOMPARE(form()->listedDir(), QStringLiteral("/Games"));
    QTest::keyClick(list, Qt::Key_Backspace);
    QVERIFY(settle());
    QCOMPARE(form()->listedDir(), QStringLiteral("/"));

    // F5 lists again.
    QVERIFY(writeFile(server.root() + QStringLiteral("/new.txt"), "n"));
    QTest::keyClick(list, Qt::Key_F5);
    QVERIFY(settle());
    QVERIFY(selectName(QStringLiteral("new.txt")));

    // Delete asks, naming what goes; No keeps it.
    QVERIFY(selectName(QStringLiteral("Games")));
    m_app->dialogs.clear();
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(settle());
    QCOMPARE(m_app->dialogs.shown.size(), 1);
    QCOMPARE(m_app->dialogs.shown.first().text, QStringLiteral("Delete the folder \"Games\" and everything in it?"));
    QVERIFY(QFileInfo(server.root() + QStringLiteral("/Games/Halo/saves/1.sav")).exists());

    // Yes deletes the folder with all it holds.
    m_app->dialogs.answerQuestion(true);
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(settle());
    QVERIFY2(m_app->dialogs.errors().isEmpty(), qPrintable(m_app->dialogs.errors().join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(server.root() + QStringLiteral("/Games")));
    QVERIFY(!selectName(QStringLiteral("Games")));
    QVERIFY(selectName(QStringLiteral("new.txt")));
}

void TestTransferQueue::disconnectStopsQueue()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    for (const char* name : {"a.bin", "b.bin"})
        QVERIFY(writeFile(server.root() + QLatin1Char('/') + QLatin1String(name), patternData(300000, 1)));
    QVERIFY(connectBrowser(server));
    server.console->setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(50 * 1024));
    form()->DirectoryListBox->selectAll();
    m_app->dialogs.answerFolder(m_local->path());
    form()->DownloadButton->click();
    TransferQueue* queue = form()->Queue;
    QTRY_VERIFY_WITH_TIMEOUT(queue->count() == 2 && queue->item(0).done > 0, 10000);

    form()->ConnectButton->click(); // Disconnect
    QVERIFY(settle());
    QVERIFY(!queue->isRunning());
    QVERIFY(!queue->client()->isOpen());
    QVERIFY(!form()->IdFTP1->isOpen());
    QVERIFY2(queue->item(0).state == State::Failed && queue->item(0).error == QStringLiteral("Transfer aborted."),
             qPrintable(describe(*queue)));
    QCOMPARE(queue->item(1).state, State::Waiting);
    QVERIFY(m_app->dialogs.errors().isEmpty());
    QVERIFY(QFile::exists(m_local->filePath(QStringLiteral("a.bin.part"))));
}

void TestTransferQueue::lastLocalFolderKept()
{
    Server server;
    QString error;
    QVERIFY2(startServer(server, Peer::ConsoleUnix, &error), qPrintable(error));
    QVERIFY(writeFile(server.root() + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/b.txt"), "b"));
    QVERIFY(connectBrowser(server));
    form()->DirectoryListBox->selectAll();
    const QString target = m_local->filePath(QStringLiteral("here"));
    QVERIFY(QDir().mkpath(target));
    m_app->dialogs.answerFolder(target);
    form()->DownloadButton->click(); // several entries: one folder for all
    QVERIFY(settle());
    QTRY_VERIFY_WITH_TIMEOUT(!form()->Queue->isRunning(), 20000);
    QVERIFY(settle());
    QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("a"));
    QCOMPARE(readFile(target + QStringLiteral("/b.txt")), QByteArray("b"));
    QCOMPARE(form()->LastLocalFolder, target);
    const SettingsFile settings(m_app->context.paths.settingsFile, m_app->context.paths.secretKeyDir);
    QCOMPARE(settings.read(QStringLiteral("browser"), QStringLiteral("lastlocalfolder")), target);

    // The next session starts there.
    m_app->windows.reset();
    m_app->start();
    QCOMPARE(form()->LastLocalFolder, target);
}

QTEST_MAIN(TestTransferQueue)
#include "test_transfer_queue.moc"
