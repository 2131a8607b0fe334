#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class DesktopBus;
class QDBusPendingCallWatcher;

// Keeps the computer from going to sleep while held, through the first of the desktop's ways
// that answers: the GNOME session manager, logind's sleep lock (a descriptor whose closing is the
// release), the older freedesktop PowerManagement interface. Every call is sent without waiting;
// with none of them on the buses nothing happens. A release while the answer is still on its way
// lets go of the lock as soon as it comes.
class SleepInhibitor : public QObject
{
    Q_OBJECT
public:
    enum class Way { None, GnomeSession, Logind, PowerManagement };

    SleepInhibitor(DesktopBus& bus, QString applicationId, QObject* parent = nullptr);
    // Lets go of a lock still held.
    ~SleepInhibitor() override;

    void hold(const QString& reason);
    void release();

private:
    void ask(Way way);
    void answered(QDBusPendingCallWatcher* call, Way way);
    void letGo();

    DesktopBus& m_bus;
    QString m_applicationId;
    QString m_reason;
    bool m_wanted = false;
    bool m_asking = false; // an answer is on its way
    Way m_held = Way::None;
    quint32 m_cookie = 0;
    QDBusUnixFileDescriptor m_lock;
};
