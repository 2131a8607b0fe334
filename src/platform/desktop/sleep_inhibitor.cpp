#include "platform/desktop/sleep_inhibitor.h"

#include "platform/desktop/desktop_bus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString GnomeService = QStringLiteral("org.gnome.SessionManager");
const QString GnomePath = QStringLiteral("/org/gnome/SessionManager");
const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");
const QString LogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString PowerService = QStringLiteral("org.freedesktop.PowerManagement");
const QString PowerPath = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
const QString PowerInterface = QStringLiteral("org.freedesktop.PowerManagement.Inhibit");

// GNOME's flag for "suspending the session or computer".
constexpr quint32 GnomeSuspend = 4;
// An answer that takes longer is treated as none; nothing waits for it meanwhile.
constexpr int AnswerTimeoutMs = 5000;

} // namespace

SleepInhibitor::SleepInhibitor(DesktopBus& bus, QString applicationId, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_applicationId(std::move(applicationId))
{
}

SleepInhibitor::~SleepInhibitor()
{
    m_wanted = false;
    letGo();
}

void SleepInhibitor::hold(const QString& reason)
{
    if (m_wanted)
        return;
    m_wanted = true;
    m_reason = reason;
    if (m_held == Way::None && !m_asking)
        ask(Way::GnomeSession);
}

void SleepInhibitor::release()
{
    if (!m_wanted)
        return;
    m_wanted = false;
    letGo();
}

void SleepInhibitor::ask(Way way)
{
    std::optional<QDBusConnection> bus = way == Way::Logind ? m_bus.system() : m_bus.session();
    QDBusMessage call;
    switch (way) {
    case Way::GnomeSession:
        call = QDBusMessage::createMethodCall(GnomeService, GnomePath, GnomeService, QStringLiteral("Inhibit"));
        call << m_applicationId << quint32(0) << m_reason << GnomeSuspend;
        break;
    case Way::Logind:
        call = QDBusMessage::createMethodCall(LogindService, LogindPath, LogindInterface, QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << m_applicationId << m_reason << QStringLiteral("block");
        break;
    case Way::PowerManagement:
        call = QDBusMessage::createMethodCall(PowerService, PowerPath, PowerInterface, QStringLiteral("Inhibit"));
        call << m_applicationId << m_reason;
        break;
    case Way::None:
        return;
    }
    if (!bus) {
        answered(nullptr, way);
        return;
    }
    m_asking = true;
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, AnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, way](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        answered(w, way);
    });
}

void SleepInhibitor::answered(QDBusPendingCallWatcher* call, Way way)
{
    m_asking = false;
    bool got = false;
    if (call && !call->isError()) {
        if (way == Way::Logind) {
            QDBusPendingReply<QDBusUnixFileDescriptor> reply(*call);
            m_lock = reply.value();
            got = m_lock.isValid();
        } else {
            QDBusPendingReply<quint32> reply(*call);
            m_cookie = reply.value();
            got = reply.isValid();
        }
    }
    if (got) {
        m_held = way;
        if (!m_wanted)
            letGo(); // released while the answer was on its way
        return;
    }
    if (!m_wanted)
        return;
    switch (way) {
    case Way::GnomeSession:
        ask(Way::Logind);
        break;
    case Way::Logind:
        ask(Way::PowerManagement);
        break;
    default:
        break; // no way on this desktop: the computer's own settings stand
    }
}

void SleepInhibitor::letGo()
{
    const Way held = std::exchange(m_held, Way::None);
    switch (held) {
    case Way::GnomeSession:
        if (auto bus = m_bus.session()) {
            QDBusMessage call = QDBusMessage::createMethodCall(GnomeService, GnomePath, GnomeService, QStringLiteral("Uninhibit"));
            call << m_cookie;
            bus->send(call);
        }
        break;
    case Way::PowerManagement:
        if (auto bus = m_bus.session()) {
            QDBusMessage call = QDBusMessage::createMethodCall(PowerService, PowerPath, PowerInterface, QStringLiteral("UnInhibit"));
            call << m_cookie;
            bus->send(call);
        }
        break;
    case Way::Logind:
        // Closing our copy of the descriptor is the release.
        m_lock = QDBusUnixFileDescriptor();
        break;
    case Way::None:
        return;
    }
}
