/*
 * Finds the web module, loads it as a Qt plugin and has its factory make the view, with a separate
 * error for a missing file, a failed load and a plugin of the wrong kind.
 */
#include "nexgen/log_page_view.h"

#include "platform/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

QString logPageModuleFile(const QString& moduleDir)
{
    return QDir(moduleDir).absoluteFilePath(QStringLiteral(QR_LOG_PAGE_MODULE));
}

LogPageView* createLogPageView(const QString& moduleDir, QWidget* parent, const QRect& geometry,
                               LogPageView::LoginQuestion loginQuestion)
{
    const QString file = logPageModuleFile(moduleDir);
    if (!QFileInfo(file).isFile())
        throw QrError(QStringLiteral("The log viewer's web module %1 is missing").arg(QDir::toNativeSeparators(file)));
    // The loader's end does not unload the module: the web engine cannot start twice in one run.
    QPluginLoader loader(file);
    QObject* instance = loader.instance();
    if (!instance) {
        throw QrError(QStringLiteral("The log viewer's web module %1 cannot be loaded: %2")
                          .arg(QDir::toNativeSeparators(file), loader.errorString()));
    }
    // The cast goes by the interface identifier declared in the header, so a different plugin that
    // loads without error still gives null here.
    auto* factory = qobject_cast<LogPageViewFactory*>(instance);
    if (!factory) {
        throw QrError(QStringLiteral("%1 is not the log viewer's web module").arg(QDir::toNativeSeparators(file)));
    }
    return factory->create(parent, geometry, std::move(loginQuestion));
}
