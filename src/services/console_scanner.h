#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;

// Looks for consoles on the PC's own networks: on every address of the networks it is given, it
// tries the EvolutionX FTP port (the greeting) and the neXgen web port (the log page, which does
// nothing on the console). Only private IPv4 networks are ever tried (10/8, 172.16/12,
// 192.168/16, and 127/8, where the tests' fake consoles live), none larger than /22.
class ConsoleScanner : public QObject
{
    Q_OBJECT
public:
    struct Network
    {
        QHostAddress base; // the network's first address
        int prefixLength = 24;
        QString interfaceName; // where it was found; empty for a network given by hand
        QString text() const;  // "192.168.1.0/24"
        bool operator==(const Network&) const = default;
    };

    struct Found
    {
        QHostAddress address;
        QString greeting;        // the FTP greeting's first line; empty when the FTP port did not answer
        bool ftpAnswered = false;
        bool webAnswered = false; // the neXgen log page answered with a status below 400
        int webStatus = 0;        // the web port's HTTP status; 0 when none came
    };

    static constexpr int LargestPrefix = 22; // the largest network tried: 1,022 addresses
    static constexpr int MaxAttempts = 64;   // at once
    static constexpr int AttemptMs = 300;    // for one port of one address
    static constexpr quint16 FtpPort = 21;
    static constexpr quint16 WebPort = 80;

    explicit ConsoleScanner(QObject* parent = nullptr);
    ~ConsoleScanner() override;

    // The ports tried; the tests give the ports of their fake consoles.
    void setPorts(quint16 ftpPort, quint16 webPort);

    // 10/8, 172.16/12, 192.168/16 or 127/8.
    static bool isScannable(const QHostAddress& address);
    // A network as typed ("192.168.1.0/24"); nullopt-like (prefixLength -1) when it is not one,
    // is not private or is larger than /22. Host bits are cleared.
    static Network parseNetwork(const QString& text, QString* why = nullptr);
    // The networks of this PC's interfaces that may be tried: IPv4 ones that are up, not
    // loopback, private; a larger one than /22 is cut to the /22 around the PC's own address.
    static QList<Network> localNetworks();
    // The same rule on one address of an interface: the network to try, or prefixLength -1.
    static Network networkAround(const QHostAddress& own, int prefixLength, const QString& interfaceName = {});
    // Every address to try: the networks' hosts (no network or broadcast address below /31),
    // each once, the ones that are not scannable left out.
    static QList<QHostAddress> addressesOf(const QList<Network>& networks);

    // Starts trying every address of the networks; a network that is not private or larger
    // than /22 is left out. found() comes for each address that answered, finished() once at
    // the end (also after abort()). One scan at a time: a running one is aborted first.
    void start(const QList<Network>& networks);
    void abort();
    bool isRunning() const { return m_running; }
    int attemptsTotal() const { return m_total; }
    int attemptsDone() const { return m_done; }
    // What answered, in address order, once finished.
    QList<Found> results() const;

signals:
    void found(const ConsoleScanner::Found& console);
    void progressed(int done, int total);
    void finished();

private:
    struct Attempt;
    void startNext();
    void attemptEnded(Attempt* attempt);
    void finish();

    quint16 m_ftpPort = FtpPort;
    quint16 m_webPort = WebPort;
    QList<QHostAddress> m_addresses;
    qsizetype m_next = 0; // next attempt: address m_next / 2, FTP when even
    QList<Attempt*> m_active;
    QList<Found> m_found; // one per address that answered, in the order of m_addresses
    QList<int> m_pending; // per address: attempts not yet ended
    QList<Found> m_partial;
    int m_total = 0;
    int m_done = 0;
    bool m_running = false;
};
