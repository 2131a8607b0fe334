#include "app/app_context.h"
#include "app/main_window.h"
#include "nexgen/log_viewer_window.h"
#include "services/web_commands.h"

// The neXgen web commands of the main window. The console acts on the request itself, so the
// log states the expected result at once.

void TForm1::suiButton1Click()
{
    m_context.windows.form9->navigate(m_context.web->logAddress());
    appendLog(QStringLiteral("Loaded Log viewer..."));
    m_context.windows.form9->showWindow();
}

void TForm1::suiButton2Click()
{
    m_context.web->request(WebCommands::Page::TrayOpen);
    appendLog(QStringLiteral("The DVD Tray is now open."));
}

void TForm1::suiButton3Click()
{
    m_context.web->request(WebCommands::Page::TrayClose);
    appendLog(QStringLiteral("The DVD Tray is now closed."));
}

void TForm1::suiButton4Click()
{
    m_context.web->request(WebCommands::Page::PowerOff);
    appendLog(QStringLiteral("The XBOX is now turned off."));
}

void TForm1::suiButton5Click()
{
    m_context.web->request(WebCommands::Page::Reboot);
    appendLog(QStringLiteral("The XBOX is rebooting."));
}
