#pragma once

#include "platform/dialogs/dialogs.h"
#include "platform/errors.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <exception>

// The error text as the default error display shows it: a full stop is appended when the
// text is not empty and its last character sorts after "." (letters and digits get one,
// ".", "!" and ")" do not).
QString errorDisplayText(const QString& text);

// The default error display: every handler's uncaught error ends here.
void showDefaultError(Dialogs& dialogs, QWidget* parent, const QString& text);

// Runs one event handler; an error it throws ends the action and is shown, and the program
// goes on with the next event. No exception ever crosses Qt's event loop.
template <typename Handler> void guarded(Dialogs& dialogs, QWidget* parent, Handler&& handler)
{
    try {
        handler();
    } catch (const QrError& e) {
        showDefaultError(dialogs, parent, e.text());
    } catch (const std::exception& e) {
        showDefaultError(dialogs, parent, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // Not even a std::exception: still never across the event loop.
        showDefaultError(dialogs, parent, QStringLiteral("An unexpected error ended the action"));
    }
}

// Connects signal of sender to a handler of window that runs through guarded(): the handler's
// error is shown with window as the parent of the error box.
template <typename Sender, typename Signal, typename Window>
void connectGuarded(Dialogs& dialogs, Sender* sender, Signal signal, Window* window, void (Window::*handler)())
{
    QObject::connect(sender, signal, window, [&dialogs, window, handler] {
        guarded(dialogs, window, [window, handler] { (window->*handler)(); });
    });
}

// Starts a handler that is a coroutine: it runs until its first wait at once, and whatever it
// throws, then or later, ends the action and is shown by the default error display.
void launchGuarded(Dialogs& dialogs, QWidget* parent, QCoro::Task<> handler);

// connectGuarded() for a handler that is a coroutine.
template <typename Sender, typename Signal, typename Window>
void connectGuarded(Dialogs& dialogs, Sender* sender, Signal signal, Window* window, QCoro::Task<> (Window::*handler)())
{
    QObject::connect(sender, signal, window,
                     [&dialogs, window, handler] { launchGuarded(dialogs, window, (window->*handler)()); });
}
