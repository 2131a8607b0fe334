#include "app/app_context.h"
#include "app/main_window.h"
#include "nexgen/log_viewer_window.h"
#include "services/console_list.h"
#include "services/web_commands.h"

// The neXgen web commands of the main window. The request goes out at once; the log says what
// the console made of it when it answers.

namespace {

struct CommandTexts
{
    QString name; // the button's caption
    QString done;
};

CommandTexts textsFor(WebCommands::Page page)
{
    switch (page) {
    case WebCommands::Page::TrayOpen:
        return {QStringLiteral("Open DVD"), QStringLiteral("The DVD Tray is now open.")};
    case WebCommands::Page::TrayClose:
        return {QStringLiteral("Close DVD"), QStringLiteral("The DVD Tray is now closed.")};
    case WebCommands::Page::PowerOff:
        return {QStringLiteral("Power Off"), QStringLiteral("The XBOX is now turned off.")};
    case WebCommands::Page::Reboot:
        return {QStringLiteral("Reset"), QStringLiteral("The XBOX is rebooting.")};
    }
    // A value outside the four cases yields two empty texts.
    return {};
}

} // namespace

void TForm1::webCommandAnswered(const Console& console, WebCommands::Page page, const QString& failure)
{
    const CommandTexts texts = textsFor(page);
    appendLog(logPrefix(console)
              + (failure.isEmpty() ? texts.done : QStringLiteral("%1 failed: %2").arg(texts.name, failure)));
}

WebCommands& TForm1::currentWeb()
{
    Console* console = m_context.consoles->current();
    WebCommands& web = console->web();
    // An answer may come after another console became current: it is logged under its own name.
    if (!m_heardWebs.contains(console->id())) {
        m_heardWebs.insert(console->id());
        const QPointer<Console> from(console);
        connect(&web, &WebCommands::answered, this, [this, from](WebCommands::Page page, const QString& failure) {
            if (from)
                webCommandAnswered(*from, page, failure);
        });
    }
    return web;
}

void TForm1::suiButton1Click()
{
    m_context.windows.form9->navigate(currentWeb().logAddress());
    appendLog(QStringLiteral("Loaded Log viewer..."));
    m_context.windows.form9->showWindow();
}

void TForm1::suiButton2Click()
{
    currentWeb().request(WebCommands::Page::TrayOpen);
}

void TForm1::suiButton3Click()
{
    currentWeb().request(WebCommands::Page::TrayClose);
}

void TForm1::suiButton4Click()
{
    currentWeb().request(WebCommands::Page::PowerOff);
}

void TForm1::suiButton5Click()
{
    currentWeb().request(WebCommands::Page::Reboot);
}
