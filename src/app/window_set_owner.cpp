#include "app/window_set_owner.h"

#include "app/main_window.h"
#include "browser/browser_window.h"
#include "evox/ini_editor_window.h"
#include "evox/send_command_window.h"
#include "logs/about_windows.h"
#include "logs/all_logs_window.h"
#include "logs/message_window.h"
#include "nexgen/installer_window.h"
#include "nexgen/log_viewer_window.h"
#include "nexgen/xml_editor_window.h"
#include "settings/connection_options_window.h"
#include "settings/remote_options_window.h"

#include <QApplication>
#include <QFont>

template <typename Window>
Window* WindowSetOwner::create(AppContext& context)
{
    auto window = std::make_unique<Window>(context);
    Window* raw = window.get();
    m_windows.push_back(std::move(window));
    return raw;
}

WindowSetOwner::WindowSetOwner(AppContext& context)
{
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
    w.form16->FormCreate();
}

WindowSetOwner::~WindowSetOwner()
{
    while (!m_windows.empty())
        m_windows.pop_back();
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
