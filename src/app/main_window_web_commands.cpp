/*
 * Sends the tray, power and reboot commands to the console and opens its log viewer. A button
 * handler hands a page to the shared web commands object and returns; the answered signal,
 * connected in the constructor, later brings that page to webCommandAnswered, which picks the log
 * line by it.
 */
#include "app/app_context.h"
#include "app/main_window.h"
#include "nexgen/log_viewer_window.h"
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

void TForm1::webCommandAnswered(WebCommands::Page page, const QString& failure)
{
    const CommandTexts texts = textsFor(page);
    // An empty failure means success. Otherwise a TrayOpen with the failure text "timeout" is
    // logged as "Open DVD failed: timeout".
    appendLog(failure.isEmpty() ? texts.done : QStringLiteral("%1 failed: %2").arg(texts.name, failure));
}

void TForm1::suiButton1Click()
{
    m_context.windows.form9->navigate(m_context.web->logAddress());
    appendLog(QStringLiteral("Loaded Log viewer..."));
    m_context.windows.form9->showWindow();
}

void TForm1::suiButton2Click()
{
    m_context.web->request(WebCommands::Page::TrayOpen);
}

void TForm1::suiButton3Click()
{
    m_context.web->request(WebCommands::Page::TrayClose);
}

void TForm1::suiButton4Click()
{
    m_context.web->request(WebCommands::Page::PowerOff);
}

void TForm1::suiButton5Click()
{
    m_context.web->request(WebCommands::Page::Reboot);
}
