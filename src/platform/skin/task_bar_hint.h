#pragma once

class QWidget;

// Keeps a top-level window out of the task bar. On X11 the window carries
// _NET_WM_STATE_SKIP_TASKBAR from each showing on: a window manager drops the state when the
// window is hidden, and not every task bar leaves out a tool window without it. Elsewhere it
// does nothing; a tool window (Qt::Tool) has no task-bar entry there.
// The window's child "taskBarHint" does it.
void keepOffTaskBar(QWidget* window);
