#pragma once

#include "platform/dialogs/dialogs.h"

#include <QRect>
#include <QString>
#include <QUrl>
#include <QtPlugin>
#include <functional>
#include <optional>

class QWidget;

// The log viewer's web page. QtWebEngine takes long to load, so the page comes from a module
// that the log viewer loads at its first page; neither the program nor qr_gui links the engine.
class LogPageView
{
public:
    // The page asks for a login: the site's host and realm in, the answer out; nothing cancels.
    using LoginQuestion = std::function<std::optional<LoginAnswer>(const QString& host, const QString& realm)>;

    virtual ~LogPageView() = default;
    // The view's widget. The view lives as long as the widget, which its parent owns.
    virtual QWidget* widget() = 0;
    // Starts loading address; the page loads in the background.
    virtual void load(const QUrl& address) = 0;
    // The text of the page shown, handed to done once the engine has it.
    virtual void toPlainText(const std::function<void(const QString&)>& done) = 0;
};

// What the module exports: it makes the views.
class LogPageViewFactory
{
public:
    virtual ~LogPageViewFactory() = default;
    // A visible view, a child of parent at geometry.
    virtual LogPageView* create(QWidget* parent, const QRect& geometry, LogPageView::LoginQuestion loginQuestion) = 0;
};

#define QR_LOG_PAGE_VIEW_FACTORY_IID "info.quorvane.Remote2.LogPageViewFactory/1"
Q_DECLARE_INTERFACE(LogPageViewFactory, QR_LOG_PAGE_VIEW_FACTORY_IID)

// The module's file in moduleDir (made absolute, so that Qt's library paths are never searched).
QString logPageModuleFile(const QString& moduleDir);

// Loads the module from moduleDir and makes a view; a missing or unusable module is a QrError.
LogPageView* createLogPageView(const QString& moduleDir, QWidget* parent, const QRect& geometry,
                               LogPageView::LoginQuestion loginQuestion);
