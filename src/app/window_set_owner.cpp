#include "app/window_set_owner.h"

#include "app/main_window.h"
#include "browser/browser_window.h"
#include "evox/ini_editor_window.h"
#include "browser/send_command_window.h"
#include "logs/about_windows.h"
#include "logs/all_logs_window.h"
#include "logs/message_window.h"
#include "nexgen/installer_window.h"
#include "nexgen/log_viewer_window.h"
#include "nexgen/xml_editor_window.h"
#include "settings/connection_options_window.h"
#include "settings/remote_options_window.h"
#include "services/settings_file.h"
#include "shared/log_files.h"
#include "platform/dialogs/dialogs.h"
#include "platform/skin/task_bar_hint.h"
#include "services/console_profile.h"
#include "services/dashboard_session.h"
#include "services/web_commands.h"

#include <QCoreApplication>
#include <QApplication>
#include <QFont>
#include <QWindow>

namespace {

// The program has one task-bar entry, the main window's. Every other window is a tool window
// the window manager keeps with the main window (raised above it, minimised with it). Not a
// child widget of the main window: its style sheet would reach into the window.
void belongToMainWindow(QWidget* window, QWidget* mainWindow)
{
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
    // The transient parent is a native window's: both are made now, before anything is shown.
    window->winId();
    mainWindow->winId();
    window->windowHandle()->setTransientParent(mainWindow->windowHandle());
    // Not every task bar leaves out a tool window of another window by itself.
    keepOffTaskBar(window);
}

} // namespace

template <typename Window>
Window* WindowSetOwner::create(AppContext& context)
{
    auto window = std::make_unique<Window>(context);
    Window* raw = window.get();
    m_windows.push_back(std::move(window));
    return raw;
}

WindowSetOwner::WindowSetOwner(AppContext& context)
    : m_context(context)
    , m_nexProfile(std::make_unique<ConsoleProfile>(Settings::nex, Settings::xboxxml))
    , m_evoProfile(std::make_unique<ConsoleProfile>(Settings::evo, Settings::xboxini))
{
    {
        const SettingsFile settings(context.paths.settingsFile, context.paths.secretKeyDir);
        m_nexProfile->load(settings);
        m_evoProfile->load(settings);
        // What the windows read once when they are made: the editors' directories, the marked
        // theme and the message choice of "Remote Options...".
        context.settingsAtStart.take(settings, {{Settings::evo, Settings::xboxini},
                                                {Settings::nex, Settings::xboxxml},
                                                {Settings::theme, Settings::currtheme},
                                                {Settings::message, Settings::showmessage}});
    }
    m_session = std::make_unique<DashboardSession>(*m_evoProfile, *m_nexProfile);
    m_web = std::make_unique<WebCommands>(*m_nexProfile);
    context.nexProfile = m_nexProfile.get();
    context.evoProfile = m_evoProfile.get();
    context.session = m_session.get();
    context.web = m_web.get();

    WindowSet& w = context.windows;
    w.form1 = create<TForm1>(context);
    w.form2 = create<TForm2>(context);
    w.form3 = create<TForm3>(context);
    w.form4 = create<TForm4>(context);
    w.form5 = create<TForm5>(context);
    w.form6 = create<TForm6>(context);
    w.form8 = create<TForm8>(context);
    w.mainForm = create<TMainForm>(context);
    w.form9 = create<TForm9>(context);
    w.form10 = create<TForm10>(context);
    w.form12 = create<TForm12>(context);
    w.form13 = create<TForm13>(context);
    w.form14 = create<TForm14>(context);
    w.form15 = create<TForm15>(context);
    w.form16 = create<TForm16>(context);

    // The start-up message stands on its own: it is shown before the main window, often alone.
    for (QWidget* window : std::initializer_list<QWidget*> { w.form2, w.form3, w.form4, w.form5, w.form6, w.form8,
                                                             w.form9, w.form10, w.form12, w.form13, w.form14,
                                                             w.form15 })
        belongToMainWindow(window, w.form1);
    // The file browser is large and shows maximised: kept above the main window it would cover
    // it for good. It stays an ordinary window and only leaves the task bar.
    keepOffTaskBar(w.mainForm);

    // What windows need of each other, wired here so that no window reaches into another.
    w.mainForm->setSendCommandWindow(w.form8);
    w.form14->restyledWindows = [&w] { return themeOptionsList(w); };
    w.form15->activityLogText = [&w] { return w.form1->suiMemo1->toPlainText(); };
    w.form15->browserLogText = [&w] { return logItemsText(listItems(w.mainForm->DebugListBox)); };
    w.form16->mainWindowShower = [&w] { w.form1->showWindow(); };

    w.form16->FormCreate();
}

bool WindowSetOwner::mainWindowPending() const
{
    const WindowSet& w = m_context.windows;
    return !m_context.quitRequested && !w.form1->isVisible() && !w.form16->isModalAtStart();
}

WindowSetOwner::~WindowSetOwner()
{
    // Operations still waiting end now, and their handlers with them, while the windows they
    // touch still exist; nothing they report is shown any more.
    m_context.dialogs->setEnding();
    m_session->disconnectBoth();
    m_context.windows.mainForm->closeConnections();
    m_context.windows.form16->News->closeConnection();
    QCoreApplication::sendPostedEvents();
    while (!m_windows.empty())
        m_windows.pop_back();
    m_context.windows = WindowSet();
    m_web.reset();
    m_session.reset();
    m_context.session = nullptr;
    m_context.web = nullptr;
}

QList<SkinnedWindow*> themeLoadList(const WindowSet& w)
{
    return { w.form1, w.form2, w.form3, w.form4, w.form5, w.form6, w.form8, w.form9, w.form12, w.form13, w.form14 };
}

QList<SkinnedWindow*> themeOptionsList(const WindowSet& w)
{
    QList<SkinnedWindow*> list = themeLoadList(w);
    list.append(w.form15);
    return list;
}

void prepareApplication()
{
    // The pictures are compiled into this static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(resources);
    QGuiApplication::setApplicationDisplayName(applicationTitle());
    QApplication::setQuitOnLastWindowClosed(false);
    // The windows name the fonts of their designs; these are the nearest ones on this system.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Courier"),
                               {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
    // Every window was designed around this font and size; controls are sized for it.
    QApplication::setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
}
