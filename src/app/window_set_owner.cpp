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
#include "settings/consoles_window.h"
#include "settings/remote_options_window.h"
#include "shared/log_files.h"
#include "platform/dialogs/dialogs.h"
#include "platform/skin/task_bar_hint.h"
#include "services/core_services.h"
#include "services/queue_store.h"
#include "services/desktop_reports.h"
#include "services/settings_file.h"

#include <QCoreApplication>
#include <QTimer>
#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QWindow>

namespace {

// The program has one task-bar entry, the main window's. Every other window is an ordinary
// window that only leaves the task bar: a click on the main window raises it above them, so
// none covers its buttons for good. Not a child widget of the main window: its style sheet would
// reach into the window.
void belongToMainWindow(QWidget* window, QWidget*)
{
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
    keepOffTaskBar(window);
}

} // namespace

template <typename Window>
void WindowSetOwner::provide(WindowSlot<Window>& slot, std::function<void(Window&)> finish)
{
    Q_ASSERT(m_provided < WindowCount);
    const std::size_t place = m_provided++;
    slot.m_reach = [this, place, finish = std::move(finish)](bool make) -> Window* {
        std::unique_ptr<QWidget>& window = m_windows[place];
        if (!window && make && !m_ending) {
            auto made = std::make_unique<Window>(m_context);
            Window* raw = made.get();
            window = std::move(made);
            if (finish)
                finish(*raw);
        }
        return static_cast<Window*>(window.get());
    };
}

WindowSetOwner::WindowSetOwner(AppContext& context)
    : m_context(context)
    , m_services(std::make_unique<CoreServices>(context))
{
    WindowSet& w = context.windows;
    const auto belongs = [&w](QWidget& window) { belongToMainWindow(&window, w.form1); };
    // The main window's address lines show the current console as saved, at once.
    const auto options = [&w](ConnectionOptionsWindow& window) {
        belongToMainWindow(&window, w.form1);
        QObject::connect(&window, &ConnectionOptionsWindow::saved, w.form1, &TForm1::fillConsoleAddressLines);
    };
    provide(w.form1);
    provide<TForm2>(w.form2, options);
    provide<TForm3>(w.form3, options);
    provide<TForm4>(w.form4, belongs);
    provide<TForm5>(w.form5, belongs);
    provide<TForm6>(w.form6, belongs);
    provide<TForm8>(w.form8, [&w](TForm8& send) {
        belongToMainWindow(&send, w.form1);
        // It sends over the browser's connection: the two are made together.
        w.mainForm.get();
    });
    provide<TMainForm>(w.mainForm, [&w](TMainForm& browser) {
        keepOffTaskBar(&browser);
        browser.setSendCommandWindow(w.form8);
    });
    provide<TForm9>(w.form9, belongs);
    provide<TForm10>(w.form10, belongs);
    provide<TForm12>(w.form12, belongs);
    provide<TForm13>(w.form13, belongs);
    provide<TForm14>(w.form14, [&w](TForm14& options) {
        belongToMainWindow(&options, w.form1);
        options.restyledWindows = [&w] { return themeOptionsList(w); };
    });
    provide<TForm15>(w.form15, [&w](TForm15& logs) {
        belongToMainWindow(&logs, w.form1);
        logs.activityLogText = [&w] { return w.form1->suiMemo1->toPlainText(); };
        // A browser never opened has an empty log.
        logs.browserLogText = [&w] {
            const TMainForm* browser = w.mainForm.ifMade();
            return logItemsText(browser ? browser->DebugListBox->lines() : QStringList());
        };
    });
    // The start-up message stands on its own: it is shown before the main window, often alone.
    // Switched off ("Yes"), it is not made at start; made later, it holds that value as it would
    // have from its start-up decision.
    const QString showMessage = context.settingsAtStart.read(Settings::message, Settings::showmessage);
    const bool messageOff = showMessage == QLatin1String("Yes");
    provide<TForm16>(w.form16, [&w, messageOff, showMessage](TForm16& message) {
        message.mainWindowShower = [&w] { w.form1->showWindow(); };
        if (messageOff)
            message.suiEdit1->setText(showMessage);
    });
    provide<ConsolesWindow>(w.consolesWindow, [&w](ConsolesWindow& consoles) {
        belongToMainWindow(&consoles, w.form1);
        consoles.activityLog = [&w](const QString& line) { w.form1->appendLog(line); };
        QObject::connect(&consoles, &ConsolesWindow::saved, w.form1, &TForm1::fillConsoleAddressLines);
    });

    // A click on the notification of a run's end brings the file browser to the front.
    DesktopReports& desktop = m_services->desktop();
    desktop.setWindowsActive([] { return QApplication::activeWindow() != nullptr; });
    QObject::connect(&desktop, &DesktopReports::notificationClicked, qApp, [&w] { w.mainForm->showWindow(); });
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &desktop, [&desktop] {
        if (QApplication::activeWindow())
            desktop.windowsActivated();
    });

    // The main window, then the start-up decision: "Yes" shows the main window now, as the
    // message window would; any other value is the message window's to decide as it is made.
    w.form1.get();
    if (messageOff)
        w.form1->showWindow();
    else
        w.form16->FormCreate();

    // The queue file is opened once the first window is up, so it costs the start nothing; what
    // an earlier run left comes back into the queues when it has been read.
    if (!context.paths.queueFile.isEmpty()) {
        QTimer::singleShot(0, w.form1, [this, &w] {
            QueueStore& queue = m_services->keepQueue(m_context.paths.queueFile);
            QObject::connect(&queue, &QueueStore::logLine, w.form1, &TForm1::appendLog);
            if (TMainForm* browser = w.mainForm.ifMade())
                browser->showKeptQueue();
            queue.open();
        });
    }
}

bool WindowSetOwner::mainWindowPending() const
{
    const WindowSet& w = m_context.windows;
    const TForm16* message = w.form16.ifMade();
    return !m_context.quitRequested && !w.form1->isVisible() && !(message && message->isModalAtStart());
}

WindowSetOwner::~WindowSetOwner()
{
    // Operations still waiting end now, and their handlers with them, while the windows they
    // touch still exist; nothing they report is shown any more.
    m_context.dialogs->setEnding();
    m_services->endConnections();
    if (TMainForm* browser = m_context.windows.mainForm.ifMade())
        browser->closeConnections();
    if (ConsolesWindow* consoles = m_context.windows.consolesWindow.ifMade())
        consoles->closeConnections();
    if (TForm16* message = m_context.windows.form16.ifMade())
        message->News->closeConnection();
    QCoreApplication::sendPostedEvents();
    m_ending = true;
    for (auto window = m_windows.rbegin(); window != m_windows.rend(); ++window)
        window->reset();
    m_context.windows = WindowSet();
    m_services.reset();
}

QList<SkinnedWindow*> themeLoadList(const WindowSet& w)
{
    return { w.form1, w.form2, w.form3, w.form4, w.form5, w.form6, w.form8, w.form9, w.form12, w.form13, w.form14,
             w.consolesWindow };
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
