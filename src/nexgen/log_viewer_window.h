#pragma once

#include "platform/dialogs/dialogs.h"
#include "platform/skin/skinned_window.h"

#include <QPushButton>
#include <QUrl>
#include <optional>

struct AppServices;
class LogPageView;

// "neXgen Log Viewer": shows the dashboard's log page in a web view.
class TForm9 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm9(AppServices& context);

    // The web view; it loads the web engine's module, so it exists only from the first page load on.
    LogPageView* HTTP = nullptr;
    QPushButton* suiButton1; // "Close"

    // Starts loading address in the web view; the page loads in the background.
    void navigate(const QUrl& address);
    void suiButton1Click();

private:
    LogPageView* webView();
    std::optional<LoginAnswer> askLogin(const QString& host, const QString& realm);

    AppServices& m_context;
};
