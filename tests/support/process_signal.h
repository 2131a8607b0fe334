#pragma once

#include <QProcess>

#include <csignal>
#include <sys/types.h>

// Sends sig to that process alone. False when it is not running: its id is 0 then, and kill(0)
// would reach every process of the group, the test runner and the build script among them.
inline bool signalProcess(const QProcess& process, int sig)
{
    const qint64 pid = process.processId();
    return process.state() != QProcess::NotRunning && pid > 0 && ::kill(pid_t(pid), sig) == 0;
}
