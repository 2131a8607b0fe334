#include "services/console_scanner.h"

#include "platform/text/ansi_text.h"

#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// The host bits of base must be zero, because inRange() compares it with an address that has been
// masked.
struct Range
{
    quint32 base;
    int prefix;
};

// The private IPv4 ranges, and loopback.
constexpr Range ScannableRanges[] = {{0x0A000000u, 8}, {0xAC100000u, 12}, {0xC0A80000u, 16}, {0x7F000000u, 8}};

quint32 maskOf(int prefix)
{
    // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined. A prefix
    // of 22 shifts by 10 and gives 0xFFFFFC00.
    return prefix <= 0 ? 0u : ~quint32(0) << (32 - prefix);
}

bool inRange(quint32 address, const Range& range)
{
    return (address & maskOf(range.prefix)) == range.base;
}

// The neXgen page asked for: the log page, which only shows; never one that acts.
const QByteArray WebRequest = "GET /log.html HTTP/1.0\r\nConnection: close\r\n\r\n";

} // namespace

QString ConsoleScanner::Network::text() const
{
    return QStringLiteral("%1/%2").arg(base.toString()).arg(prefixLength);
}

// One port of one address: connect, then read the first line the server sends (FTP) or the
// status line of the answer to the request (web), all within AttemptMs.
// A child of the scanner, so that whatever is left of it goes with the scanner.
struct ConsoleScanner::Attempt : QObject
{
    explicit Attempt(QObject* parent)
        : QObject(parent)
    {
    }
    // Index into m_addresses, m_partial and m_pending alike.
    int addressIndex = 0;
    bool web = false;
    QTcpSocket socket;
    // One timer for connecting and reading together; data that arrives does not restart it.
    QTimer deadline;
    QByteArray received;
    bool ended = false;
};

ConsoleScanner::ConsoleScanner(QObject* parent)
    : QObject(parent)
{
}

ConsoleScanner::~ConsoleScanner()
{
    // The attempts are children: they go with the scanner, without a signal to it.
    for (Attempt* attempt : std::as_const(m_active)) {
        // QObject deletes its children after this class's members are gone, so a handler still
        // connected by then would work on a destroyed m_active.
        attempt->socket.disconnect(this);
        attempt->deadline.disconnect(this);
        attempt->socket.abort();
    }
}

void ConsoleScanner::setPorts(quint16 ftpPort, quint16 webPort)
{
    // The ports are read when an attempt connects, so a change during a scan reaches the attempts
    // not yet started.
    m_ftpPort = ftpPort;
    m_webPort = webPort;
}

bool ConsoleScanner::isScannable(const QHostAddress& address)
{
    // An IPv6 address is refused here, also one that merely wraps an IPv4 address.
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const quint32 a = address.toIPv4Address();
    return std::any_of(std::begin(ScannableRanges), std::end(ScannableRanges),
                       [a](const Range& r) { return inRange(a, r); });
}

// On refusal the reason goes to why, if given, and prefixLength is -1; on success why is left
// untouched.
ConsoleScanner::Network ConsoleScanner::parseNetwork(const QString& text, QString* why)
{
    Network none;
    none.prefixLength = -1;
    const auto refuse = [&](const QString& reason) {
        if (why)
            *why = reason;
        return none;
    };
    // parseSubnet() also accepts text without a slash and derives a prefix from it, hence the
    // separate test for the slash. Text it cannot parse comes back with a prefix of -1.
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(text.trimmed());
    if (subnet.first.protocol() != QAbstractSocket::IPv4Protocol || subnet.second < 0 || !text.contains(QLatin1Char('/')))
        return refuse(QStringLiteral("%1 is no IPv4 network (like 192.168.1.0/24).").arg(text));
    if (subnet.second < LargestPrefix)
        return refuse(QStringLiteral("%1 is larger than /%2.").arg(text).arg(LargestPrefix));
    // The whole network lies inside one range when its first address does and it is no larger than the range.
    if (!isScannable(subnet.first))
        return refuse(QStringLiteral("%1 is not a private network (10/8, 172.16/12, 192.168/16).").arg(text));
    Network n;
    n.base = QHostAddress(subnet.first.toIPv4Address() & maskOf(subnet.second));
    n.prefixLength = subnet.second;
    return n;
}

ConsoleScanner::Network ConsoleScanner::networkAround(const QHostAddress& own, int prefixLength, const QString& interfaceName)
{
    Network n;
    n.prefixLength = -1;
    if (own.protocol() != QAbstractSocket::IPv4Protocol || !isScannable(own) || prefixLength < 0 || prefixLength > 32)
        return n;
    // A larger network is cut to the /22 around the PC's own address.
    n.prefixLength = std::max(prefixLength, LargestPrefix);
    n.base = QHostAddress(own.toIPv4Address() & maskOf(n.prefixLength));
    n.interfaceName = interfaceName;
    return n;
}

QList<ConsoleScanner::Network> ConsoleScanner::localNetworks()
{
    QList<Network> networks;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : i.addressEntries()) {
            const QHostAddress own = entry.ip();
            // Loopback is for the tests, which name it themselves.
            if (own.isLoopback())
                continue;
            const Network n = networkAround(own, entry.prefixLength(), i.humanReadableName());
            // The comparison includes the interface name, so two interfaces on the same network
            // are both listed; addressesOf() drops the repeated addresses.
            if (n.prefixLength >= 0 && !networks.contains(n))
                networks << n;
        }
    }
    return networks;
}

QList<QHostAddress> ConsoleScanner::addressesOf(const QList<Network>& networks)
{
    QList<quint32> all;
    for (const Network& n : networks) {
        if (n.prefixLength < LargestPrefix || n.prefixLength > 32 || !isScannable(n.base))
            continue;
        // Masked again, since a Network filled in by hand may carry host bits in its base.
        const quint32 first = n.base.toIPv4Address() & maskOf(n.prefixLength);
        // The prefix is 22 to 32 here, so the shift is at most 10. A /24 gives 256 addresses and
        // 254 hosts; a /31 gives 2 and a /32 gives 1, with nothing left out.
        const quint32 size = quint32(1) << (32 - n.prefixLength);
        for (quint32 i = 0; i < size; ++i) {
            // The network and broadcast addresses are no host's.
            if (size >= 4 && (i == 0 || i == size - 1))
                continue;
            const quint32 a = first + i;
            if (isScannable(QHostAddress(a)) && !all.contains(a))
                all << a;
        }
    }
    QList<QHostAddress> addresses;
    addresses.reserve(all.size());
    for (const quint32 a : std::as_const(all))
        addresses << QHostAddress(a);
    return addresses;
}

void ConsoleScanner::start(const QList<Network>& networks)
{
    // If a scan is running, its finished() is emitted here, before the state of the new scan is
    // set up.
    abort();
    m_addresses = addressesOf(networks);
    m_next = 0;
    m_total = int(m_addresses.size()) * 2;
    m_done = 0;
    m_found.clear();
    // m_partial and m_pending run parallel to m_addresses. Each address starts with two pending
    // attempts, FTP and web.
    m_partial = QList<Found>(m_addresses.size());
    m_pending = QList<int>(m_addresses.size(), 2);
    for (qsizetype i = 0; i < m_addresses.size(); ++i)
        m_partial[i].address = m_addresses.at(i);
    // Must be set before startNext(), whose loop does not run without it.
    m_running = true;
    if (m_total == 0) {
        // Heard after the caller has connected to finished().
        QTimer::singleShot(0, this, [this] { finish(); });
        return;
    }
    startNext();
}

void ConsoleScanner::startNext()
{
    while (m_running && m_active.size() < MaxAttempts && m_next < qsizetype(m_addresses.size()) * 2) {
        auto* attempt = new Attempt(this);
        // Attempts are numbered through the addresses in pairs: number 5 is address 2, web.
        attempt->addressIndex = int(m_next / 2);
        attempt->web = m_next % 2 == 1;
        ++m_next;
        m_active << attempt;
        QTcpSocket& socket = attempt->socket;
        // The FTP attempt sends nothing, as an FTP server speaks first.
        connect(&socket, &QTcpSocket::connected, this, [attempt] {
            if (attempt->web)
                attempt->socket.write(WebRequest);
        });
        connect(&socket, &QTcpSocket::readyRead, this, [this, attempt] {
            // Reading stops at 4096 bytes in total, so a server that never ends its line cannot
            // fill the memory.
            attempt->received += attempt->socket.read(4096 - attempt->received.size());
            if (attempt->received.contains('\n') || attempt->received.size() >= 4096)
                attemptEnded(attempt);
        });
        // A server closing the connection is reported as an error too and ends the attempt here.
        connect(&socket, &QTcpSocket::errorOccurred, this, [this, attempt] { attemptEnded(attempt); });
        attempt->deadline.setSingleShot(true);
        connect(&attempt->deadline, &QTimer::timeout, this, [this, attempt] { attemptEnded(attempt); });
        attempt->deadline.start(AttemptMs);
        // Connecting comes last, when the handlers are in place and the deadline is running.
        socket.connectToHost(m_addresses.at(attempt->addressIndex), attempt->web ? m_webPort : m_ftpPort);
    }
}

void ConsoleScanner::attemptEnded(Attempt* attempt)
{
    if (attempt->ended)
        return;
    attempt->ended = true;
    attempt->deadline.stop();
    attempt->socket.disconnect(this);
    attempt->deadline.disconnect(this);
    attempt->socket.abort();
    m_active.removeOne(attempt);

    const int index = attempt->addressIndex;
    Found& result = m_partial[index];
    const QByteArray line = attempt->received.left(attempt->received.indexOf('\n')).trimmed();
    if (attempt->web) {
        // "HTTP/1.x 200 OK"
        const QList<QByteArray> words = line.split(' ');
        if (words.size() >= 2 && words.first().startsWith("HTTP/")) {
            result.webStatus = words.at(1).toInt();
            result.webAnswered = result.webStatus > 0 && result.webStatus < 400;
        }
    } else if (line.size() >= 3 && line.at(0) >= '1' && line.at(0) <= '5') {
        result.ftpAnswered = true;
        // Shown as text: control characters of a stranger's greeting become "?".
        result.greeting = ansi::withoutControls(QString::fromLatin1(line.left(200)));
    }
    // Not now: this may run inside a signal of its socket.
    attempt->deleteLater();

    ++m_done;
    if (--m_pending[index] == 0 && (result.ftpAnswered || result.webStatus > 0)) {
        m_found << result;
        emit found(result);
    }
    emit progressed(m_done, m_total);
    if (m_done == m_total)
        finish();
    else
        startNext();
}

// m_done and the results found so far stay as they are until the next start().
void ConsoleScanner::abort()
{
    if (!m_running)
        return;
    m_running = false;
    const QList<Attempt*> active = m_active;
    for (Attempt* attempt : active) {
        attempt->ended = true;
        attempt->socket.disconnect(this);
        attempt->deadline.disconnect(this);
        attempt->deadline.stop();
        attempt->socket.abort();
        // Deleted later because abort() may be called from a slot that runs inside a signal of
        // this socket.
        attempt->deleteLater();
    }
    m_active.clear();
    emit finished();
}

void ConsoleScanner::finish()
{
    // After abort() the end has already been reported, so finished() is not emitted again.
    if (!m_running)
        return;
    m_running = false;
    emit finished();
}

QList<ConsoleScanner::Found> ConsoleScanner::results() const
{
    QList<Found> sorted = m_found;
    std::sort(sorted.begin(), sorted.end(),
              [](const Found& a, const Found& b) { return a.address.toIPv4Address() < b.address.toIPv4Address(); });
    return sorted;
}
