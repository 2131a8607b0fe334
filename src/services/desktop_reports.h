#pragma once

#include "platform/desktop/desktop_bus.h"
#include "platform/desktop/desktop_notifier.h"
#include "platform/desktop/launcher_entry.h"
#include "platform/desktop/sleep_inhibitor.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>

class ConsoleList;
class ConsoleTransfers;
class TransferEngine;

// What a long copy tells the desktop, for the windows and the command line alike: the computer
// stays awake from the first byte of a run to its end, the task-bar entry shows the run's progress
// and how many files are left, and a run that took long ends with a notification when nobody is
// looking at the program. Nothing touches a bus before the first run begins; without a desktop
// on the bus nothing happens and nothing waits.
class DesktopReports : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        bool notify = true;    // the notification at the end of a long run
        bool keepAwake = true; // no sleep while files move
        int longRunMs = 10000; // a shorter run ends without a notification
        bool taskBar = true;   // progress on the task-bar entry (the windows' program only)
    };

    DesktopReports(ConsoleList& consoles, ConsoleTransfers& transfers, QObject* parent = nullptr);
    // The lock is let go and the entry's progress taken down.
    ~DesktopReports() override;

    void setOptions(const Options& options);
    const Options& options() const { return m_options; }
    // Whether the user looks at the program now (one of its windows is active): no notification
    // then. Unset: never.
    void setWindowsActive(std::function<bool()> active) { m_windowsActive = std::move(active); }
    // The program came to the front: the entry's mark of a failed run has been seen.
    void windowsActivated();

    // The texts of the last notification sent; empty before one.
    const QString& lastNotification() const { return m_lastNotification; }

    static const QString& keepAwakeReason();

    // For a program about to end (the command line): lets a notification still on its way reach
    // the server, waiting at most timeoutMs.
    void untilNotified(int timeoutMs);

signals:
    // The user clicked the run's notification.
    void notificationClicked();

private:
    struct EngineRun
    {
        QSet<quint64> files; // the files whose data began to move
        bool uploads = false;
        bool downloads = false;
        QString stopReason;
        QList<QMetaObject::Connection> connections;
    };
    void runStarted();
    void engineStarted(TransferEngine* engine);
    void firstByte();
    void runEnded();
    void showProgress();
    QString consoleName(const TransferEngine* engine) const;

    ConsoleList& m_consoles;
    ConsoleTransfers& m_transfers;
    Options m_options;
    std::function<bool()> m_windowsActive;
    DesktopBus m_bus;
    SleepInhibitor m_inhibitor;
    DesktopNotifier m_notifier;
    LauncherEntry m_entry;
    QTimer m_progressTimer;

    QElapsedTimer m_runClock;
    QHash<TransferEngine*, EngineRun> m_run;
    QList<TransferEngine*> m_order; // the engines of the run, in the order they started
    int m_failures = 0;
    QString m_firstFailure; // "Attic: The console refused the log-in"
    bool m_urgent = false;
    QString m_lastNotification;
};
