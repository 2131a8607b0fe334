// The tests' vsftpd keeps its sessions inside the folder it serves: whatever path a client names,
// absolute or climbing out with "..", an upload, a new folder or a rename lands inside that folder
// and never at the real place of that name. Driven with curl, not with the program's FTP client.

#include "peers.h"
#include "test_files.h"

#include <QtTest>

namespace {

const QByteArray content = "confined\n";

// "{name}", "{outside}" and "{root}" in a path, filled in.
QString fill(QString path, const QString& name, const QString& outside, const QString& root)
{
    return path.replace(QLatin1String("{name}"), name).replace(QLatin1String("{outside}"), outside).replace(QLatin1String("{root}"), root);
}

void removeEither(const QString& path)
{
    if (QFileInfo(path).isDir())
        QDir().rmdir(path);
    else
        QFile::remove(path);
}

} // namespace

class TestVsftpdConfinement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void landsInsideServedFolder_data();
    void landsInsideServedFolder();

private:
    // Runs curl against the server with extra arguments; its error output when it fails.
    QString curl(const QStringList& args);

    Vsftpd m_vsftpd;
    QTemporaryDir m_outside; // writable by whoever runs the test, outside the served folder
    QTemporaryDir m_local;
};

void TestVsftpdConfinement::initTestCase()
{
    QVERIFY(m_outside.isValid());
    QVERIFY(m_local.isValid());
    QVERIFY(writeFile(m_local.filePath(QStringLiteral("upload.txt")), content));
    QVERIFY2(m_vsftpd.start(), qPrintable(m_vsftpd.errorString()));
}

QString TestVsftpdConfinement::curl(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(QR_CURL),
                  QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                              QStringLiteral("--ftp-method"), QStringLiteral("nocwd"), QStringLiteral("--user"),
                              m_vsftpd.user() + QLatin1Char(':') + m_vsftpd.password()}
                      + args);
    if (!process.waitForFinished(60000))
        return QStringLiteral("curl did not finish: ") + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("curl failed (%1): %2").arg(process.exitCode()).arg(QString::fromLocal8Bit(process.readAllStandardError()));
    return QString();
}

void TestVsftpdConfinement::landsInsideServedFolder_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("remote");  // the path the client names
    QTest::addColumn<QString>("inside");  // where that lands, below the served folder
    QTest::addColumn<QString>("outside"); // the real place of that name, which must stay untouched
    const struct
    {
        const char* what;
        const char* remote;
        const char* inside;
        const char* outside;
    } paths[] = {
        {"top level of the file system", "/{name}", "/{name}", "/{name}"},
        {"real path of a writable folder outside", "{outside}/{name}", "{outside}/{name}", "{outside}/{name}"},
        {"climbing above the served folder", "../../{name}", "/{name}", "{root}/../../{name}"},
    };
    for (const char* command : {"STOR", "MKD", "RNTO"}) {
        for (const auto& p : paths)
            QTest::addRow("%s, %s", command, p.what) << QString::fromLatin1(command) << QString::fromLatin1(p.remote)
                                                     << QString::fromLatin1(p.inside) << QString::fromLatin1(p.outside);
    }
}

void TestVsftpdConfinement::landsInsideServedFolder()
{
    QFETCH(QString, command);
    QFETCH(QString, remote);
    QFETCH(QString, inside);
    QFETCH(QString, outside);
    const QString root = m_vsftpd.root();
    const QString name = QStringLiteral("qr-confinement-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    remote = fill(remote, name, m_outside.path(), root);
    inside = root + fill(inside, name, m_outside.path(), root);
    outside = QDir::cleanPath(fill(outside, name, m_outside.path(), root));
    auto cleanUp = qScopeGuard([&] {
        removeEither(outside);
        removeEither(inside);
    });
    // The folders the path names exist inside too, so that a confined server has somewhere to put it.
    QVERIFY(QDir().mkpath(QFileInfo(inside).absolutePath()));
    QVERIFY(QFileInfo::exists(QFileInfo(outside).absolutePath()));

    const QString url = QStringLiteral("ftp://%1/").arg(m_vsftpd.address());
    QString error;
    if (command == QLatin1String("STOR")) {
        error = curl({QStringLiteral("--upload-file"), m_local.filePath(QStringLiteral("upload.txt")),
                      url + QString::fromLatin1(QUrl::toPercentEncoding(remote))});
    } else if (command == QLatin1String("MKD")) {
        error = curl({QStringLiteral("--quote"), QStringLiteral("MKD ") + remote, QStringLiteral("--output"), QStringLiteral("/dev/null"), url});
    } else {
        QVERIFY(writeFile(root + QStringLiteral("/") + name + QStringLiteral(".old"), content));
        error = curl({QStringLiteral("--quote"), QStringLiteral("RNFR ") + name + QStringLiteral(".old"), QStringLiteral("--quote"),
                      QStringLiteral("RNTO ") + remote, QStringLiteral("--output"), QStringLiteral("/dev/null"), url});
    }

    QVERIFY2(!QFileInfo::exists(outside), qPrintable(outside + QStringLiteral(" was written")));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (command == QLatin1String("MKD"))
        QVERIFY2(QFileInfo(inside).isDir(), qPrintable(inside));
    else
        QCOMPARE(readFile(inside), content);
}

QTEST_MAIN(TestVsftpdConfinement)
#include "test_vsftpd_confinement.moc"
