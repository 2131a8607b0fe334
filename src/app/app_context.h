#pragma once

#include "services/app_services.h"

#include <functional>

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TForm8;
class TMainForm;
class TForm9;
class TForm10;
class TForm12;
class TForm13;
class TForm14;
class TForm15;
class TForm16;
class ConsolesWindow;

// The single instance of one window. The window is made the first time anything reaches for it
// (most windows are never opened in a session, and making them all would hold up the main window
// at start) and then stays until the program ends. Reads like a pointer to the window.
template <typename Window>
class WindowSlot
{
public:
    Window* get() const { return m_reach ? m_reach(true) : nullptr; }
    Window* operator->() const { return get(); }
    operator Window*() const { return get(); }
    // The window when it has been made, nullptr otherwise: for what has nothing to do with a
    // window that was never opened.
    Window* ifMade() const { return m_reach ? m_reach(false) : nullptr; }

private:
    friend class WindowSetOwner;
    // make: whether to make the window when it is not there yet.
    std::function<Window*(bool make)> m_reach;
};

// The single instance of every window, in the order of the program's windows. Windows reach each
// other through this set only.
struct WindowSet
{
    WindowSlot<TForm1> form1;
    WindowSlot<TForm2> form2;
    WindowSlot<TForm3> form3;
    WindowSlot<TForm4> form4;
    WindowSlot<TForm5> form5;
    WindowSlot<TForm6> form6;
    WindowSlot<TForm8> form8;
    WindowSlot<TMainForm> mainForm;
    WindowSlot<TForm9> form9;
    WindowSlot<TForm10> form10;
    WindowSlot<TForm12> form12;
    WindowSlot<TForm13> form13;
    WindowSlot<TForm14> form14;
    WindowSlot<TForm15> form15;
    WindowSlot<TForm16> form16;
    WindowSlot<ConsolesWindow> consolesWindow;
};

// The windows, the seams and the services, as the program's start-up builds them.
struct AppContext : AppServices
{
    WindowSet windows;
};
