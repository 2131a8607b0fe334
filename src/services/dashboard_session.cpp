#include "services/dashboard_session.h"

#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"
#include "platform/text/ansi_text.h"
#include "services/console_profile.h"
#include "services/settings_at_start.h"
#include "services/settings_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// The file must open for reading and writing before anything is sent. The superuser can open a
// read-only file for writing, so the mode bits are checked too: read-only is refused for everyone.
void checkReadWrite(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        throw FileError(file.errorString());
    constexpr QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (!(file.permissions() & anyWrite))
        throw FileError(qt_error_string(EACCES));
}

FtpClient* makeConnection(const char* name, QObject* parent)
{
    auto* ftp = new FtpClient(parent);
    ftp->setObjectName(QLatin1String(name));
    ftp->setPort(ConsoleProfile::DefaultFtpPort);
    // The console connects back to us; these two connections never use passive mode.
    ftp->setPassive(false);
    ftp->setInitialTransferType(FtpClient::TransferType::Image);
    return ftp;
}

} // namespace

DashboardSession::DashboardSession(ConsoleProfile& evoProfile, ConsoleProfile& nexProfile, QObject* parent)
    : QObject(parent)
    , m_evoProfile(evoProfile)
    , m_nexProfile(nexProfile)
    , m_evoftp(makeConnection("evoftp", this))
    , m_nexftp(makeConnection("nexftp", this))
{
    for (const Dashboard dashboard : {Dashboard::EvolutionX, Dashboard::NeXgen}) {
        FtpClient* ftp = &connection(dashboard);
        connect(ftp, &FtpClient::connected, this, [this, dashboard] { emit connectedChanged(dashboard, true); });
        connect(ftp, &FtpClient::disconnected, this, [this, dashboard] { emit connectedChanged(dashboard, false); });
        connect(ftp, &FtpClient::greeted, this, [this, dashboard](const QString& line) { emit greeted(dashboard, line); });
    }
    // A console that stops answering must not hold a dashboard action for ever.
    setTimeoutSeconds(DefaultTimeoutSeconds);
}

void DashboardSession::takeSettingsAtStart(SettingsAtStart& start, const SettingsFile& settings)
{
    start.takeNumber(settings, Settings::ftp, Settings::timeout, DefaultTimeoutSeconds, MinTimeoutSeconds,
                     MaxTimeoutSeconds);
}

void DashboardSession::setTimeoutSeconds(int seconds)
{
    Q_ASSERT(seconds >= MinTimeoutSeconds && seconds <= MaxTimeoutSeconds);
    m_timeoutSeconds = seconds;
    m_evoftp->setReplyTimeout(seconds * 1000);
    m_nexftp->setReplyTimeout(seconds * 1000);
}

FtpClient& DashboardSession::connection(Dashboard dashboard) const
{
    return dashboard == Dashboard::EvolutionX ? *m_evoftp : *m_nexftp;
}

bool DashboardSession::isOpen(Dashboard dashboard) const
{
    return connection(dashboard).isOpen();
}

bool DashboardSession::isTransferring() const
{
    return m_evoftp->isTransferring() || m_nexftp->isTransferring();
}

QCoro::Task<> DashboardSession::toggle(Dashboard dashboard)
{
    FtpClient& ftp = connection(dashboard);
    if (ftp.isOpen()) {
        ftp.closeConnection();
        co_return;
    }
    FtpEndpoint endpoint = (dashboard == Dashboard::EvolutionX ? m_evoProfile : m_nexProfile).endpoint();
    endpoint.passive = ftp.passive();
    endpoint.trace = ftp.traceEnabled();
    ftp.configure(endpoint);
    co_await ftp.connectAndLogin();
}

void DashboardSession::disconnectBoth()
{
    m_evoftp->closeConnection();
    m_nexftp->closeConnection();
}

QCoro::Task<> DashboardSession::flashBios(QString fileName)
{
    co_await m_evoftp->sendRaw(QStringLiteral("FLASHBIOS ") + fileName);
}

QCoro::Task<> DashboardSession::sendRaw(Dashboard dashboard, QString line)
{
    co_await connection(dashboard).sendRaw(line);
}

QCoro::Task<QString> DashboardSession::loadTextFile(Dashboard dashboard, QString remotePath, QString workingCopy)
{
    // A copy that cannot go makes the download refuse with "Destination file already exists."
    QFile::remove(workingCopy);
    co_await connection(dashboard).retrieveToFile(remotePath, workingCopy, MaxTextFileSize);
    QFile file(workingCopy);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString());
    // An abort leaves no working copy; a file that grew past the limit meanwhile is not read.
    if (file.size() > MaxTextFileSize)
        throw FileError(QStringLiteral("The file is larger than %1 MiB; it was not loaded.").arg(MaxTextFileSize / (1024 * 1024)));
    co_return textFromFile(file.readAll());
}

QCoro::Task<> DashboardSession::saveTextFile(Dashboard dashboard, QString remotePath, QString workingCopy,
                                             QString rawText)
{
    // Encoded first: a text that cannot be saved leaves the working copy as it was.
    const QByteArray bytes = fileFromText(rawText);
    {
        QFile file(workingCopy);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileError(file.errorString());
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw FileError(file.errorString());
    }
    co_await connection(dashboard).storeFromFile(workingCopy, remotePath);
    QFile::remove(workingCopy);
}

QCoro::Task<> DashboardSession::installFile(QString localPath)
{
    checkReadWrite(localPath);
    // Stored under its own bare name in the directory where the console placed the login.
    co_await m_nexftp->storeFromFile(localPath, QFileInfo(localPath).fileName());
}

QCoro::Task<> DashboardSession::finalizeInstall()
{
    co_await m_nexftp->rename(QStringLiteral("nexgen.xbe"), QStringLiteral("xboxdash.xbe"));
}

// Every line break of the file (CR, LF or CR LF) becomes one line of the box. The bytes are the
// console's ANSI text, Windows-1252, in which every byte has a character of its own, so whatever
// the file holds comes back unchanged.
QString DashboardSession::textFromFile(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\r') {
            if (i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
                ++i;
            text += QLatin1Char('\n');
        } else {
            text += ansi::windows1252Char(uchar(c));
        }
    }
    return text;
}

// The lines joined by CR LF, nothing after the last; a line break typed with Shift+Enter is one
// as well. A character that Windows-1252 cannot hold stops the save: writing "?" instead would
// change the user's text without a word.
QByteArray DashboardSession::fileFromText(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    int line = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            bytes += "\r\n";
            ++line;
            continue;
        }
        const int byte = ansi::windows1252Byte(c);
        if (byte >= 0) {
            bytes += char(byte);
            continue;
        }
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString character = text.mid(i, pair ? 2 : 1);
        const char32_t code = pair ? QChar::surrogateToUcs4(c, text.at(i + 1)) : c.unicode();
        throw QrError(QStringLiteral("The character \"%1\" (U+%2) in line %3 cannot be saved: the file holds "
                                     "Windows-1252 text, which has no such character. Nothing was saved.")
                          .arg(character, QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper())
                          .arg(line));
    }
    return bytes;
}
