#include "platform/dialogs/error_display.h"

#include <QScopeGuard>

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
    const auto ended = qScopeGuard([&dialogs] { dialogs.handlerEnded(); });
    QString error;
    try {
        co_await std::move(handler);
    } catch (const QrError& e) {
        error = e.text();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("An unknown error ended the action.");
    }
    if (!error.isNull() && !dialogs.isEnding())
        showDefaultError(dialogs, parent, error);
}

} // namespace

void launchGuarded(Dialogs& dialogs, QWidget* parent, QCoro::Task<> handler)
{
    // The task is let go: it frees itself when the handler has ended.
    runGuarded(dialogs, parent, std::move(handler));
}
