#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

class ConsoleProfile;
class FtpClient;
class SettingsAtStart;
class SettingsFile;

// The two dashboard FTP connections and what the program does over them. Each connection logs
// in with its dashboard's profile as it reads at that moment. The connections stay in here:
// windows ask through the methods and hear through the signals.
class DashboardSession : public QObject
{
    Q_OBJECT
public:
    enum class Dashboard { EvolutionX, NeXgen };
    Q_ENUM(Dashboard)

    DashboardSession(ConsoleProfile& evoProfile, ConsoleProfile& nexProfile, QObject* parent = nullptr);

    // The dashboards' text files are a few KiB; anything much larger is refused before it is read.
    static constexpr qint64 MaxTextFileSize = 16 * 1024 * 1024;

    // How long the console may take to answer, in seconds: settings.ini [ftp] timeout, read once at
    // start. A value that is no whole number in the range gives the default.
    static constexpr int DefaultTimeoutSeconds = 30;
    static constexpr int MinTimeoutSeconds = 1;
    static constexpr int MaxTimeoutSeconds = 3600;
    static void takeSettingsAtStart(SettingsAtStart& start, const SettingsFile& settings);
    // Applies to both connections from their next wait on.
    void setTimeoutSeconds(int seconds);
    int timeoutSeconds() const { return m_timeoutSeconds; }

    bool isOpen(Dashboard dashboard) const;
    // Either connection is moving a file.
    bool isTransferring() const;

    // The connect toggle: an open connection is closed (no QUIT), a closed one logs in.
    QCoro::Task<> toggle(Dashboard dashboard);
    // Closes both connections without QUIT; whatever waited on them ends.
    void disconnectBoth();

    // "FLASHBIOS <name>" on the EvolutionX connection; only the name reaches the console.
    QCoro::Task<> flashBios(QString fileName);
    // One line sent unchanged; any reply is accepted.
    QCoro::Task<> sendRaw(Dashboard dashboard, QString line);

    // A dashboard's text file: fetched into the working copy, then read as Windows-1252 text with
    // one line per line break (CR, LF or CR LF).
    QCoro::Task<QString> loadTextFile(Dashboard dashboard, QString remotePath, QString workingCopy);
    // The text's lines joined by CR LF in Windows-1252, written to the working copy, put back whole,
    // and the working copy removed. A character Windows-1252 cannot hold stops it before anything
    // is written or sent. `rawText` is a text box's raw text: paragraph and line separators end lines.
    QCoro::Task<> saveTextFile(Dashboard dashboard, QString remotePath, QString workingCopy, QString rawText);

    // The installer's steps on the neXgen connection: a local file stored under its bare name, and
    // the rename of "nexgen.xbe" to "xboxdash.xbe".
    QCoro::Task<> installFile(QString localPath);
    QCoro::Task<> finalizeInstall();

    // The text conversions of the two text-file operations.
    static QString textFromFile(const QByteArray& bytes);
    static QByteArray fileFromText(const QString& rawText);

signals:
    // True as soon as TCP stands (before the login), false when an open connection closes.
    void connectedChanged(DashboardSession::Dashboard dashboard, bool connected);
    // A connection's server greeted it (the greeting's first line).
    void greeted(DashboardSession::Dashboard dashboard, const QString& firstLine);

private:
    FtpClient& connection(Dashboard dashboard) const;

    ConsoleProfile& m_evoProfile;
    ConsoleProfile& m_nexProfile;
    FtpClient* m_evoftp; // logs in with the "evo" profile
    FtpClient* m_nexftp; // logs in with the "nex" profile
    int m_timeoutSeconds = DefaultTimeoutSeconds;
};
