#pragma once

#include "app/app_context.h"

#include <QWidget>
#include <memory>
#include <vector>

class ConsoleProfile;
class DashboardSession;
class WebCommands;
class SkinnedWindow;

// Creates the services, then the fifteen windows once, in their fixed order, each finishing its
// creation work before the next is made; the last one (the start-up message) makes the start-up
// decision. At the end, whatever still waits on a connection is ended while every window is still
// there; then the windows go in reverse order, then the services.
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
    template <typename Window>
    Window* create(AppContext& context);

    AppContext& m_context;
    std::unique_ptr<ConsoleProfile> m_nexProfile;
    std::unique_ptr<ConsoleProfile> m_evoProfile;
    std::unique_ptr<DashboardSession> m_session;
    std::unique_ptr<WebCommands> m_web;
    std::vector<std::unique_ptr<QWidget>> m_windows;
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
