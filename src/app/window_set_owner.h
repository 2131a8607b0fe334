#pragma once

#include "app/app_context.h"

#include <QWidget>
#include <memory>
#include <vector>

// Creates the fifteen windows once, in their fixed order, each finishing its creation work
// before the next is made; the last one (the start-up message) makes the start-up decision.
// Destroys them in reverse order.
class WindowSetOwner
{
public:
    explicit WindowSetOwner(AppContext& context);
    ~WindowSetOwner();
    WindowSetOwner(const WindowSetOwner&) = delete;
    WindowSetOwner& operator=(const WindowSetOwner&) = delete;

private:
    template <typename Window>
    Window* create(AppContext& context);

    std::vector<std::unique_ptr<QWidget>> m_windows;
};

// The application title, shown in the task bar and on every message box.
inline QString applicationTitle()
{
    return QStringLiteral("Quorvane Remote 2");
}

// Application-wide set-up done before any window is made (title, font stand-ins).
void prepareApplication();
