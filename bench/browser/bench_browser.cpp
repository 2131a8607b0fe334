// The file browser under load: a 100,000-line listing and 1 GiB transfers over loopback.
// Prints the figures; run by hand:  QT_QPA_PLATFORM=offscreen ./bench_browser [MiB, default 1024]
// "./bench_browser --shot file.png" instead saves a picture of the window on a small listing.

#include "browser/browser_window.h"
#include "peers.h"
#include "settings/connection_options_window.h"
#include "test_app.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>
#include <QtTest>

#include <cstdio>

namespace {

// The longest time the event loop went without running a 5 ms timer: what a user's click waits.
class StallMeter
{
public:
    // The timer and the clock work as a pair: each timeout restarts the clock, and restart()
    // returns the milliseconds since the previous timeout, so m_worst keeps the widest gap between
    // two timeouts. Gaps of 5, 5, 240 and 5 ms give 240. The lambda holds this, which stays valid
    // because the connection ends with m_timer, a member.
    StallMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_worst = qMax(m_worst, m_clock.restart());
        });
    }
    // Clears the last result first, so one meter can serve several runs in turn; the clock must
    // run before the first timeout reads it.
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_timer.start();
    }
    // The result is in milliseconds. It is 0 if the timer never fired between start() and stop().
    qint64 stop()
    {
        m_timer.stop();
        return m_worst;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
};

// Drives the real widgets, as a user would: the three fields must be filled before the click,
// because the click is what starts the connection.
void login(TestApp& app, const QString& address, const QString& user, const QString& password)
{
    app.w().form3->Edit1->setText(address);
    app.w().form3->Edit2->setText(user);
    app.w().form3->Edit3->setText(password);
    app.w().mainForm->ConnectButton->click();
}

bool makeFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, 'q');
    // Writes whole 1 MiB blocks and a shorter last one: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    // After a short block left drops below zero, which also ends the loop.
    for (qint64 left = size; left > 0; left -= block.size())
        f.write(block.constData(), qMin<qint64>(left, block.size()));
    return true;
}

// Finds a row by the end of its listing line. The space before the name keeps "big.bin" from
// matching a line that ends in "xbig.bin". The loop runs to the end, so the last match wins;
// without a match the selection stays as it was.
void selectName(TMainForm* f, const QString& name)
{
    const QStringList lines = f->DirectoryListModel->stringList();
    for (int row = 0; row < lines.size(); ++row)
        if (lines.at(row).endsWith(QLatin1Char(' ') + name))
            f->DirectoryListBox->setCurrentIndex(f->DirectoryListModel->index(row));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    // For "--shot" the conversion gives 0, which goes unused because that branch returns before
    // mib is needed.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    TestApp app;
    TMainForm* f = app.startWithBrowser();
    if (!f)
        return 1;
    StallMeter stalls;

    if (argc > 2 && QByteArray(argv[1]) == "--shot") {
        FakeConsole console;
        FakeConsole::Options options;
        options.listStyle = FakeConsole::Unix;
        if (!console.start(options))
            return 1;
        QDir root(console.root());
        for (const char* dir : {"Apps", "Games", "Emulators"})
            root.mkpath(QLatin1String(dir));
        makeFile(root.filePath(QStringLiteral("default.xbe")), 1 << 20);
        makeFile(root.filePath(QStringLiteral("evox.ini")), 4096);
        makeFile(root.filePath(QStringLiteral("my game.xbe")), 3 << 20);
        f->TraceCheckBox->setChecked(true);
        login(app, console.address(), QStringLiteral("xbox"), QStringLiteral("xbox"));
        selectName(f, QStringLiteral("Games"));
        // The format holds no placeholder such as %p, so the bar shows this fixed text whatever
        // its value is.
        f->ProgressBar1->setFormat(QStringLiteral("0%"));
        // Runs the event loop for a moment so that pending layout and paint events are handled
        // before the window is grabbed.
        QTest::qWait(100);
        return f->grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }

    // 1. A listing of 100,000 lines: time from the last data byte to the painted listing.
    FakeConsole console;
    if (!console.start()) {
        std::fprintf(stderr, "fake console: %s\n", qPrintable(console.errorString()));
        return 1;
    }
    QDir root(console.root());
    root.mkpath(QStringLiteral("many"));
    // Each QFile is a temporary that closes at the end of its statement, so 100,000 empty files
    // never hold more than one handle open. The number is padded to six digits: 7 becomes
    // file000007.xbe.
    for (int i = 0; i < 100'000; ++i)
        QFile(root.filePath(QStringLiteral("many/file%1.xbe").arg(i, 6, 10, QLatin1Char('0')))).open(QIODevice::WriteOnly);
    login(app, console.address(), QStringLiteral("xbox"), QStringLiteral("xbox"));
    QElapsedTimer clock;
    qint64 dataDone = 0;
    // Connected after the login, so a transfer made by the login cannot set dataDone. The later
    // transfers still write to it, but it is read only for the listing figures.
    QObject::connect(f->IdFTP1, &FtpClient::workEnd, f, [&] { dataDone = clock.elapsed(); });
    f->CurrentDirEdit->setText(QStringLiteral("/many"));
    stalls.start();
    clock.start();
    f->ChDirButton->click();
    // repaint() paints before it returns, where update() would only queue the work; the time taken
    // next therefore includes the painting.
    f->repaint();
    // With the data in after 300 ms and shown at 420 ms, the report gives 120 ms for filling and
    // painting the list.
    const qint64 shown = clock.elapsed();
    const qint64 listingStall = stalls.stop();
    std::printf("listing: %lld lines; LIST data in after %lld ms, shown %lld ms later (total %lld ms); "
                "longest event-loop stall %lld ms\n",
                qint64(f->DirectoryListModel->rowCount()), dataDone, shown - dataDone, shown, listingStall);
    // Scrolling to the end of the listing.
    clock.restart();
    f->DirectoryListBox->scrollToBottom();
    f->repaint();
    std::printf("listing: scroll to the last line and paint %lld ms\n", clock.elapsed());

    // 2. 1 GiB down from the console and up to vsftpd, with the window showing progress.
    const qint64 size = mib << 20;
    QTemporaryDir local;
    // The file must exist before the window changes to "/", or the listing would have no big.bin
    // for selectName() to find.
    if (!makeFile(root.filePath(QStringLiteral("big.bin")), size))
        return 1;
    f->CurrentDirEdit->setText(QStringLiteral("/"));
    f->ChDirButton->click();
    QString lastSpeed;
    int reports = 0;
    // Captured by reference in the lambda below, so setting it to Write before the uploads changes
    // which reports are counted.
    FtpClient::WorkMode measured = FtpClient::WorkMode::Read;
    QObject::connect(f->IdFTP1, &FtpClient::work, f, [&](FtpClient::WorkMode mode) {
        if (mode != measured)
            return; // the listing that follows an upload
        ++reports;
        lastSpeed = f->statusText(1);
    });
    for (bool passive : {false, true}) {
        f->UsePassive->setChecked(passive);
        selectName(f, QStringLiteral("big.bin"));
        // The answer has to be waiting before the click, since the click is what asks for the file
        // name.
        app.dialogs.answerFile(local.filePath(QStringLiteral("big.bin")));
        reports = 0;
        stalls.start();
        clock.restart();
        f->DownloadButton->click();
        // The figure relies on click() returning only when the transfer is over. qMax below keeps
        // a 0 ms run from dividing by zero; 1024 MiB in 2000 ms prints as 512.0 MiB/s.
        const qint64 ms = clock.elapsed();
        std::printf("download %lld MiB from the console (%s): %lld ms, %.1f MiB/s; window showed \"%s\"; "
                    "%d progress reports; longest stall %lld ms; errors: %s\n",
                    mib, passive ? "passive" : "active", ms, mib * 1000.0 / qMax<qint64>(ms, 1), qPrintable(lastSpeed),
                    reports, stalls.stop(), qPrintable(app.dialogs.errors().join(QLatin1Char('|'))));
    }
    // Clicked while the console is still running, so the window is finished with this server
    // before it stops and login() is used again for the next one.
    f->ConnectButton->click();
    console.stop();

    Vsftpd vsftpd;
    if (!vsftpd.start()) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(vsftpd.errorString()));
        return 1;
    }
    login(app, vsftpd.address(), vsftpd.user(), vsftpd.password());
    measured = FtpClient::WorkMode::Write;
    for (bool passive : {false, true}) {
        f->UsePassive->setChecked(passive);
        // Uploads the copy that the download loop left in the local folder, so that loop has to
        // come first.
        app.dialogs.answerFile(local.filePath(QStringLiteral("big.bin")));
        reports = 0;
        stalls.start();
        clock.restart();
        f->UploadButton->click();
        const qint64 ms = clock.elapsed();
        std::printf("upload %lld MiB to vsftpd (%s): %lld ms, %.1f MiB/s; window showed \"%s\"; %d progress reports; "
                    "longest stall %lld ms; errors: %s\n",
                    mib, passive ? "passive" : "active", ms, mib * 1000.0 / qMax<qint64>(ms, 1), qPrintable(lastSpeed),
                    reports, stalls.stop(), qPrintable(app.dialogs.errors().join(QLatin1Char('|'))));
        // Takes the uploaded file away so the passive round starts from the same empty place as
        // the active one.
        QFile::remove(vsftpd.root() + QStringLiteral("/big.bin"));
    }
    f->ConnectButton->click();
    return 0;
}
