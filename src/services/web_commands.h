#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>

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

    // What became of one command: the console's status, or why there is none.
    struct Outcome
    {
        int status = 0;  // the HTTP status; 0 when none came
        QString failure; // empty when the status is below 400, else why not, as answered() says it
        bool succeeded() const { return failure.isEmpty(); }
    };
    // The same request as request(), awaited: the outcome once the console has answered or the
    // request failed. answered() is not emitted for it.
    QCoro::Task<Outcome> send(Page page);

    // The log page for a reader without a web view: the page fetched (at most MaxLogPageBytes)
    // and its text with the markup dropped; the text is empty when the outcome is a failure.
    static constexpr qint64 MaxLogPageBytes = 16 * 1024 * 1024;
    struct PageText
    {
        Outcome outcome;
        QString text;
    };
    QCoro::Task<PageText> logPage();
    // A page's text as a reader sees it: head, scripts and styles dropped, line-ending elements
    // as line breaks, the other tags dropped, character references resolved.
    static QString pageText(const QString& html);

signals:
    // failure is empty when the console answered with a status below 400, else it says why not
    // ("404 Not Found", "Connection refused", ...).
    // status: the HTTP status, 0 when none came.
    void answered(WebCommands::Page page, const QString& failure, int status);

private:
    QString failureText(QNetworkReply* reply) const;
    // Starts the request for page; done hears the outcome once.
    void start(Page page, std::function<void(Outcome)> done);

    ConsoleProfile& m_profile;
};
