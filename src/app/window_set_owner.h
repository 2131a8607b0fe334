#pragma once

#include "app/app_context.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class CoreServices;
class SkinnedWindow;

// Creates the services and the main window, then makes the start-up decision: with the start-up
// message switched off the main window shows at once, otherwise the message window is made and
// decides. Every other window is made once, the first time anything reaches for it through the
// window set, and is then wired to the windows it needs; a window shows the settings as they were
// at start whenever it is made. At the end, whatever still waits on a connection is ended while
// every window made is still there; then the windows go in the reverse of the set's order, then
// the services.
class WindowSetOwner
{
public:
    explicit WindowSetOwner(AppContext& context);
    ~WindowSetOwner();
    WindowSetOwner(const WindowSetOwner&) = delete;
    WindowSetOwner& operator=(const WindowSetOwner&) = delete;

    // True when the start-up decision left the main window to be shown now.
    bool mainWindowPending() const;

private:
    // Lets slot make its window on first reach, then finish it (its place among the windows,
    // what it needs of the others). Called in the set's order.
    template <typename Window>
    void provide(WindowSlot<Window>& slot, std::function<void(Window&)> finish = {});

    static constexpr std::size_t WindowCount = 16;

    AppContext& m_context;
    std::unique_ptr<CoreServices> m_services;
    // The windows made so far, each at its place in the set's order.
    std::array<std::unique_ptr<QWidget>, WindowCount> m_windows;
    std::size_t m_provided = 0;
    bool m_ending = false; // the windows are going: none is made any more
};

// The windows a theme button of "Remote Options..." restyles, and the ones "Load Theme" restyles
// (the same without "Print/Save all Logs...").
QList<SkinnedWindow*> themeOptionsList(const WindowSet& windows);
QList<SkinnedWindow*> themeLoadList(const WindowSet& windows);

// The application title, shown in the task bar and on every message box.
inline QString applicationTitle()
{
    return QStringLiteral("Quorvane Remote 2");
}

// Application-wide set-up done before any window is made (title, font stand-ins).
void prepareApplication();
