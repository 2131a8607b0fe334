#include "platform/dialogs/error_display.h"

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

namespace {

QCoro::Task<> runGuarded(Dialogs& dialogs, QPointer<QWidget> parent, QCoro::Task<> handler)
{
    dialogs.handlerStarted();
    QString error;
    try {
        co_await std::move(handler);
    } catch (const QrError& e) {
        error = e.text();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    if (!error.isNull() && !dialogs.isEnding())
        showDefaultError(dialogs, parent, error);
    dialogs.handlerEnded();
}

} // namespace

void launchGuarded(Dialogs& dialogs, QWidget* parent, QCoro::Task<> handler)
{
    // The task is let go: it frees itself when the handler has ended.
    runGuarded(dialogs, parent, std::move(handler));
}
