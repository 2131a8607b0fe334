/*
 * Runs a coroutine that has no awaiter inside a second one, which counts it, turns what it throws
 * into text and reports its end.
 */
#include "platform/tasks/launcher.h"

#include "platform/errors.h"

#include <QScopeGuard>
#include <exception>

namespace {

int g_running = 0;

QCoro::Task<> runLaunched(QCoro::Task<> task, std::function<void(QString)> onError,
                          std::function<void()> onEnd)
{
    // Raised before the task starts, so a task sees itself in launchedTasksRunning() from its
    // first line.
    ++g_running;
    // Declared first, so it is destroyed last: onError has returned by then, and onEnd finds the
    // count already lowered.
    const auto ended = qScopeGuard([&onEnd] {
        --g_running;
        if (onEnd)
            onEnd();
    });
    QString error;
    try {
        co_await std::move(task);
    } catch (const QrError& e) {
        error = e.text();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("An unknown error ended the action.");
    }
    // Null means nothing was caught; an error whose text is empty but not null is still handed on.
    if (!error.isNull() && onError)
        onError(error);
}

} // namespace

void launchTask(QCoro::Task<> task, std::function<void(QString)> onError, std::function<void()> onEnd)
{
    // The wrapper is let go: it frees itself when the task has ended.
    runLaunched(std::move(task), std::move(onError), std::move(onEnd));
}

int launchedTasksRunning()
{
    return g_running;
}
