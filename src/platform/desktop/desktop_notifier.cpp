#include "platform/desktop/desktop_notifier.h"

#include "platform/desktop/desktop_bus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
constexpr int AnswerTimeoutMs = 5000;
} // namespace

DesktopNotifier::DesktopNotifier(DesktopBus& bus, QString applicationName, QString desktopEntry, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_applicationName(std::move(applicationName))
    , m_desktopEntry(std::move(desktopEntry))
{
}

void DesktopNotifier::notify(Kind kind, const QString& summary, const QString& body)
{
    std::optional<QDBusConnection> bus = m_bus.session();
    if (!bus)
        return;
    if (!m_listening) {
        m_listening = true;
        bus->connect(Service, Path, Service, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
        bus->connect(Service, Path, Service, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    hints.insert(QStringLiteral("category"), kind == Kind::Done ? QStringLiteral("transfer.complete") : QStringLiteral("transfer.error"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(kind == Kind::Done ? 1 : 2)));
    // "default" is the click on the notification itself.
    call << m_applicationName << quint32(0) << m_desktopEntry << summary << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Show")} << hints << qint32(-1);
    ++m_pending;
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, AnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        --m_pending;
        QDBusPendingReply<uint> reply(*w);
        if (reply.isValid())
            m_shown.append(reply.value());
        emit answered();
    });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action)
{
    if (m_shown.contains(id) && action == QLatin1String("default"))
        emit clicked();
}

void DesktopNotifier::closed(uint id, uint)
{
    m_shown.removeAll(id);
}
