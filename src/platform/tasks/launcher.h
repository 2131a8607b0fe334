#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

// The one way to start a task that nobody awaits. The task runs at once until its first wait;
// whatever it throws, then or later, is caught here (anything, not only the program's own
// errors) and handed to onError as plain text. A null onError drops the error. onEnd runs last,
// however the task ended.
void launchTask(QCoro::Task<> task, std::function<void(QString)> onError = {},
                std::function<void()> onEnd = {});

// How many launched tasks have not ended yet; the end of the program waits for none of them,
// but tests and the shutdown path can see that everything drained.
int launchedTasksRunning();
