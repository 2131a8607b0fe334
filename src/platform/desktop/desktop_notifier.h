#pragma once

#include <QObject>
#include <QString>

class DesktopBus;

// Desktop notifications (org.freedesktop.Notifications): sent without waiting, and nothing
// happens where no notification server runs. A click on one of ours is told by clicked().
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    // desktopEntry: the .desktop file's name without ".desktop", for the server's icon and grouping.
    DesktopNotifier(DesktopBus& bus, QString applicationName, QString desktopEntry, QObject* parent = nullptr);

    enum class Kind { Done, Failed };
    void notify(Kind kind, const QString& summary, const QString& body);
    // Notifications sent whose answer has not come yet.
    int pending() const { return m_pending; }

signals:
    void clicked();
    void answered();

private slots:
    void actionInvoked(uint id, const QString& action);
    void closed(uint id, uint reason);

private:
    DesktopBus& m_bus;
    QString m_applicationName;
    QString m_desktopEntry;
    bool m_listening = false;
    int m_pending = 0;
    QList<uint> m_shown; // ids the server gave ours, until it closes them
};
