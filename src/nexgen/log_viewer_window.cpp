/*
 * Shows web pages in a view that is made on demand. Navigating asks for the view, which comes from
 * the module the first time and is reused afterwards. When a site wants a login, the view calls
 * back into the window, which puts the question to the user.
 */
#include "nexgen/log_viewer_window.h"

#include "services/app_services.h"
#include "nexgen/log_page_view.h"
#include "platform/dialogs/error_display.h"
#include "platform/skin/controls.h"

TForm9::TForm9(AppServices& context)
    : SkinnedWindow(QStringLiteral("neXgen Log Viewer"), QSize(549, 442), CloseButton)
    , m_context(context)
{
    setObjectName(QStringLiteral("TForm9"));
    suiButton1 = makeButton(this, "suiButton1", QStringLiteral("Close"), QRect(8, 408, 80, 27));
    connectGuarded(*m_context.dialogs, suiButton1, &QPushButton::clicked, this, &TForm9::suiButton1Click);
    centreOnScreen();
}

LogPageView* TForm9::webView()
{
    // If createLogPageView() throws, HTTP stays null and the next navigation tries the module
    // again.
    if (!HTTP) {
        // The question comes from the web engine's event handling, where no error may escape.
        HTTP = createLogPageView(m_context.paths.moduleDir, this, QRect(8, 40, 529, 361),
                                 [this](const QString& host, const QString& realm) {
                                     // Stays empty if askLogin() throws, so the login is cancelled
                                     // once the error has been shown.
                                     std::optional<LoginAnswer> answer;
                                     guarded(*m_context.dialogs, this, [&] { answer = askLogin(host, realm); });
                                     return answer;
                                 });
        HTTP->widget()->setObjectName(QStringLiteral("HTTP"));
        HTTP->widget()->setAccessibleName(QStringLiteral("neXgen Log"));
    }
    return HTTP;
}

void TForm9::navigate(const QUrl& address)
{
    webView()->load(address);
}

// Host xbox with realm Logs gives the prompt "xbox (Logs)". Both are filled in at one pass, so a
// %1 inside the host stays plain text.
std::optional<LoginAnswer> TForm9::askLogin(const QString& host, const QString& realm)
{
    // The user answers the console's question; the program has no credentials to offer.
    const QString prompt = realm.isEmpty() ? host : QStringLiteral("%1 (%2)").arg(host, realm);
    return m_context.dialogs->login(this, prompt);
}

void TForm9::suiButton1Click()
{
    close();
}
