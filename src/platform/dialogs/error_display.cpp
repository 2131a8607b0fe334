/*
 * Turns errors from event handlers into error boxes and keeps the count of running coroutine
 * handlers up to date.
 */
#include "platform/dialogs/error_display.h"

#include "platform/tasks/launcher.h"

QString errorDisplayText(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void showDefaultError(Dialogs& dialogs, QWidget* parent, const QString& text)
{
    dialogs.error(parent, errorDisplayText(text));
}

void launchGuarded(Dialogs& dialogs, QWidget* parent, QCoro::Task<> handler)
{
    dialogs.handlerStarted();
    // The window may be destroyed while the handler waits; the pointer then turns null and the box
    // appears without a parent.
    const QPointer<QWidget> window(parent);
    launchTask(
        std::move(handler),
        [&dialogs, window](const QString& error) {
            if (!dialogs.isEnding())
                showDefaultError(dialogs, window, error);
        },
        [&dialogs] { dialogs.handlerEnded(); });
}
