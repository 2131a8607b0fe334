// "Get News" of the start-up message window against the fake console as the news server.

#include "logs/message_window.h"
#include "peers.h"
#include "platform/ftp/ftp_client.h"
#include "services/settings_file.h"
#include "test_app.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtTest>

namespace {

// The status the box shows while a fetch runs. The "no remote.news" row also expects it to stay
// there after the failure, whereas the other failure rows end on kCheck.
const QString kGetting = QStringLiteral("Getting Latest Message!");
const QString kCheck = QStringLiteral("Please Check Your Internet Connection.");
// The bytes as the server holds them, against kNewsText as the box shows them. The two CR LF pairs
// in the middle become "\n\n" and the final line end is dropped, so the two constants have to be
// changed together.
const QByteArray kNewsBytes = "Version 2.3 is out!\r\n\r\nGet it from the usual place.\r\n";
const QString kNewsText = QStringLiteral("Version 2.3 is out!\n\nGet it from the usual place.");

// The program with a news account in settings.ini (password sealed) and the message off.
struct NewsApp
{
    // Writes the account before start(), so it is in place however early the program looks for it;
    // form16 is fetched only after that. The lambdas below capture this, so a NewsApp has to stay
    // where it was built, as the local variables in the tests do.
    explicit NewsApp(const QString& host, const QString& user = QStringLiteral("news"),
                     const QString& password = QStringLiteral("123456"))
    {
        app.writeSettings("[message]\r\nshowmessage=Yes\r\n");
        SettingsFile settings(app.context.paths.settingsFile, app.context.paths.secretKeyDir);
        // An empty host leaves the key out altogether, while user and password are still written.
        // The "no news server" row depends on that.
        if (!host.isEmpty())
            settings.write(Settings::news, QStringLiteral("host"), host);
        settings.write(Settings::news, QStringLiteral("user"), user);
        settings.writePassword(Settings::news, QStringLiteral("password"), password);
        app.start();
        form = app.w().form16;
        // What the box shows at each change, and at each host lookup and data block.
        QObject::connect(form->suiMemo1, &QPlainTextEdit::textChanged, form,
                         [this] { log.append(QStringLiteral("text:") + form->suiMemo1->toPlainText()); });
        QObject::connect(form->News, &FtpClient::hostResolved, form,
                         [this] { log.append(QStringLiteral("resolved:") + form->suiMemo1->toPlainText()); });
        QObject::connect(form->News, &FtpClient::work, form, [this](FtpClient::WorkMode, qint64) {
            log.append(QStringLiteral("recv:") + form->suiMemo1->toPlainText());
        });
    }

    QString newsFile() const { return app.context.paths.privateFile(QStringLiteral("remote.news")); }
    // Picks one kind of event out of the log, in the order it happened, without its prefix. An
    // event logged while the box was empty, plain "text:", comes out as an empty string and is not
    // dropped.
    QStringList filtered(const QString& prefix) const
    {
        QStringList out;
        for (const QString& entry : log)
            if (entry.startsWith(prefix))
                out.append(entry.mid(prefix.size()));
        return out;
    }

    TestApp app;
    TForm16* form = nullptr;
    // One list for three kinds of event, told apart by the prefixes "text:", "resolved:" and
    // "recv:". What follows the prefix is the whole text of the box at that moment.
    QStringList log;
};

// Has to agree with the default user and password of NewsApp, or the log-in is refused; the "login
// refused" row brings that about by passing another password.
FakeConsole::Options newsAccount()
{
    FakeConsole::Options options;
    options.user = QStringLiteral("news");
    options.password = QStringLiteral("123456");
    return options;
}

// Callers put the blank after the command into the prefix, as in "RETR ", so that a longer command
// starting with the same letters is not counted.
int countStarting(const QStringList& lines, const QString& prefix)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

} // namespace

// Qt Test runs a slot once for each row its _data partner adds. A run builds its own FakeConsole
// and NewsApp, so rows share no server, settings or log.
class TestNews : public QObject
{
    Q_OBJECT

private slots:
    void fetchesOverActiveMode_data();
    void fetchesOverActiveMode();
    void failures_data();
    void failures();
    void secondPressDuringFetchDoesNothing();
};

void TestNews::fetchesOverActiveMode_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<bool>("resolves");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("shown");
    QTest::newRow("host name") << QStringLiteral("localhost") << true << kNewsBytes << kNewsText;
    QTest::newRow("numeric address") << QStringLiteral("127.0.0.1") << false << kNewsBytes << kNewsText;
    // The lone byte E9 is é in Windows-1252 but not valid UTF-8, so this row fails if the news is
    // decoded as UTF-8.
    QTest::newRow("Windows text, CR LF") << QStringLiteral("127.0.0.1") << false
                                         << QByteArray("Caf\xe9 news\r\nline two\r\n")
                                         << QStringLiteral("Caf\u00e9 news\nline two");
}

void TestNews::fetchesOverActiveMode()
{
    QFETCH(QString, hostName);
    QFETCH(bool, resolves);
    QFETCH(QByteArray, served);
    QFETCH(QString, shown);
    FakeConsole console;
    QVERIFY2(console.start(newsAccount()), qPrintable(console.errorString()));
    {
        // The inner block closes the file, and with that flushes it, before the program can ask
        // the server for it.
        QFile file(QDir(console.root()).filePath(QStringLiteral("remote.news")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(served);
    }
    NewsApp news(hostName + QLatin1Char(':') + QString::number(console.port()));
    // A leftover from an earlier run is replaced, and gone afterwards like the fresh one.
    {
        QFile stale(news.newsFile());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("old news");
    }

    news.form->suiButton3->click();
    QVERIFY(settle());

    QCOMPARE(news.app.dialogs.errors(), QStringList());
    QCOMPARE(news.form->suiMemo1->toPlainText(), shown);
    QVERIFY(!QFile::exists(news.newsFile()));
    QVERIFY(!news.form->News->isOpen());
    // For "localhost" this asks for exactly one lookup, and for the status to be in the box by the
    // time the lookup is answered.
    QCOMPARE(news.filtered(QStringLiteral("resolved:")), resolves ? QStringList { kGetting } : QStringList());
    const QStringList blocks = news.filtered(QStringLiteral("recv:"));
    QVERIFY(!blocks.isEmpty());
    // Inside this loop shown is the box's text at one data block; it hides the outer shown, which
    // is the expected news.
    for (const QString& shown : blocks)
        QCOMPARE(shown, kGetting);
    // From the first status to the news, the box shows nothing but "Getting Latest Message!".
    const QStringList texts = news.filtered(QStringLiteral("text:"));
    // The last change has to be the news itself. The loop below stops one entry short of it, and
    // allows an empty text because the box may be cleared before it is filled.
    QCOMPARE(texts.constLast(), shown);
    for (qsizetype i = 0; i + 1 < texts.size(); ++i)
        QVERIFY2(texts[i] == kGetting || texts[i].isEmpty(), qPrintable(texts[i]));

    // QUIT is the last line expected, so the list is read only once the server has it; read
    // earlier, it could lack that line.
    QVERIFY(console.waitForCommand(QStringLiteral("QUIT")));
    // Exactly these lines: the log-in, the active-mode data connection and the file; no TYPE, no
    // SYST, no SIZE. The PORT line names the program's own listening address.
    QStringList commands = console.commands();
    // PORT carries the address and then the port as two more numbers, which differ from run to
    // run. So the loopback address is checked here, and the line is cut to plain "PORT" before the
    // whole list is compared.
    QCOMPARE(countStarting(commands, QStringLiteral("PORT 127,0,0,1,")), 1);
    for (QString& line : commands)
        if (line.startsWith(QStringLiteral("PORT ")))
            line = QStringLiteral("PORT");
    QCOMPARE(commands, (QStringList { QStringLiteral("USER news"), QStringLiteral("PASS 123456"), QStringLiteral("PORT"),
                                      QStringLiteral("RETR remote.news"), QStringLiteral("QUIT") }));

    // The connection was closed, so a later press fetches again.
    console.clearCommands();
    // Other text goes in first, so that the check after the second press cannot pass on what the
    // first fetch left behind.
    news.form->suiMemo1->setPlainText(QStringLiteral("release notes"));
    news.form->suiButton3->click();
    QVERIFY(settle());
    QCOMPARE(news.form->suiMemo1->toPlainText(), shown);
    QVERIFY(console.commands().contains(QStringLiteral("RETR remote.news")));
    QVERIFY(!QFile::exists(news.newsFile()));
}

void TestNews::failures_data()
{
    QTest::addColumn<QString>("host"); // "PORT" is the console's port
    QTest::addColumn<QString>("password"); // the console's is 123456
    QTest::addColumn<bool>("offerFile");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("error"); // a part of the error box's text

    QTest::newRow("no news server") << QString() << QStringLiteral("123456") << true << kCheck
                                    << QStringLiteral("No news server is configured. Add a section [news] to ");
    // Rejected by the name check before any lookup is sent.
    QTest::newRow("unknown host") << QStringLiteral("no..such..host:PORT") << QStringLiteral("123456") << true << kCheck
                                  << QStringLiteral("no..such..host");
    // FREE becomes the number from freeLoopbackPort(), on which the row expects nobody to be
    // listening.
    QTest::newRow("connection refused") << QStringLiteral("127.0.0.1:FREE") << QStringLiteral("123456") << true
                                        << kCheck << QStringLiteral("Socket Error");
    QTest::newRow("login refused") << QStringLiteral("127.0.0.1:PORT") << QStringLiteral("654321") << true << kCheck
                                   << QStringLiteral("530");
    // Here connection and log-in succeed and only the file is refused, with reply 550, so the box
    // keeps the status and is not told to check the connection.
    QTest::newRow("no remote.news") << QStringLiteral("127.0.0.1:PORT") << QStringLiteral("123456") << false << kGetting
                                    << QStringLiteral("550");
}

void TestNews::failures()
{
    QFETCH(QString, host);
    QFETCH(QString, password);
    QFETCH(bool, offerFile);
    QFETCH(QString, memo);
    QFETCH(QString, error);
    FakeConsole console;
    QVERIFY2(console.start(newsAccount()), qPrintable(console.errorString()));
    if (offerFile) {
        QFile served(QDir(console.root()).filePath(QStringLiteral("remote.news")));
        QVERIFY(served.open(QIODevice::WriteOnly));
        served.write(kNewsBytes);
    }
    host.replace(QStringLiteral("PORT"), QString::number(console.port()));
    host.replace(QStringLiteral("FREE"), QString::number(freeLoopbackPort()));
    NewsApp news(host, QStringLiteral("news"), password);

    news.form->suiButton3->click();
    QVERIFY(settle());

    QCOMPARE(news.form->suiMemo1->toPlainText(), memo);
    const QStringList errors = news.app.dialogs.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.constFirst().contains(error), qPrintable(errors.constFirst()));
    QVERIFY(!news.form->News->isOpen());
    QVERIFY(!QFile::exists(news.newsFile()));
    // Wider than the check before it: a partial download left in the private folder under some
    // other visible name fails here too.
    QCOMPARE(QDir(news.app.context.paths.privateDir).entryList(QDir::Files), QStringList());

    // Nothing is left half-open: the next press tries again.
    news.app.dialogs.clear();
    // The boxes were cleared just before, so the one error counted below belongs to this press and
    // shows that it was not ignored.
    news.form->suiButton3->click();
    QVERIFY(settle());
    QCOMPARE(news.app.dialogs.errors().size(), 1);
}

void TestNews::secondPressDuringFetchDoesNothing()
{
    FakeConsole console;
    QVERIFY2(console.start(newsAccount()), qPrintable(console.errorString()));
    QByteArray big;
    // 200 lines of 46 bytes make 9200 bytes, enough for the slowed transfer to be still running
    // when the second press comes.
    for (int i = 0; i < 200; ++i)
        big += "A line of news that takes a while to arrive.\r\n";
    {
        QFile served(QDir(console.root()).filePath(QStringLiteral("remote.news")));
        QVERIFY(served.open(QIODevice::WriteOnly));
        served.write(big);
    }
    console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(8000)); // about a second
    NewsApp news(QStringLiteral("127.0.0.1:") + QString::number(console.port()));

    QString shownAtSecondPress;
    bool pressed = false;
    QObject::connect(news.form->News, &FtpClient::work, news.form, [&](FtpClient::WorkMode, qint64 done) {
        // Waits for the first report with bytes in it, so the press falls inside the transfer. The
        // flag is set before the click, so later reports cannot press again.
        if (pressed || done == 0)
            return;
        pressed = true;
        news.form->suiButton3->click();
        shownAtSecondPress = news.form->suiMemo1->toPlainText();
    });
    news.form->suiButton3->click();
    QVERIFY(settle());

    QVERIFY(pressed);
    // Read straight after the click, so a second press that cleared or rewrote the box would show
    // here.
    QCOMPARE(shownAtSecondPress, kGetting);
    QCOMPARE(news.app.dialogs.errors(), QStringList());
    // 200 lines give 199 line breaks because the last line end is dropped; fewer would mean lost
    // news, more that it was added twice.
    QCOMPARE(news.form->suiMemo1->toPlainText().count(QLatin1Char('\n')), 199);
    QVERIFY(console.waitForCommand(QStringLiteral("QUIT")));
    // One USER and one RETR show that the second press opened neither a second session nor a
    // second transfer.
    QCOMPARE(countStarting(console.commands(), QStringLiteral("USER ")), 1);
    QCOMPARE(countStarting(console.commands(), QStringLiteral("RETR ")), 1);
}

// The window under test consists of widgets, which need the application object that this macro
// creates before the slots run.
QTEST_MAIN(TestNews)
#include "test_news.moc"
