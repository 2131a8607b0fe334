#pragma once

#include <QObject>
#include <QUrl>

class ConsoleProfile;
class QNetworkAccessManager;
class QNetworkReply;

// The neXgen dashboard's web pages. The console acts on the request itself; of its answer only
// the status counts, and the rest is dropped unread.
class WebCommands : public QObject
{
    Q_OBJECT
public:
    enum class Page { TrayOpen, TrayClose, PowerOff, Reboot };

    explicit WebCommands(ConsoleProfile& nexProfile, QObject* parent = nullptr);

    QNetworkAccessManager* HTTP; // sends the requests; the answers are never shown

    // How long a request waits for the console before it is dropped, in milliseconds.
    int timeoutMs = 15000;

    // Starts the request for page at the "XBOX IP" address as it reads now; returns at once.
    // answered() follows, once.
    void request(Page page);
    QUrl address(Page page) const;
    // The dashboard's log page, for the log viewer.
    QUrl logAddress() const;

signals:
    // failure is empty when the console answered with a status below 400, else it says why not
    // ("404 Not Found", "Connection refused", ...).
    void answered(WebCommands::Page page, const QString& failure);

private:
    QString failureText(QNetworkReply* reply) const;

    ConsoleProfile& m_profile;
};
