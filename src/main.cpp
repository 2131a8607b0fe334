#include "app/app_context.h"
#include "app/main_window.h"
#include "app/window_set_owner.h"
#include "platform/dialogs/dialogs.h"
#include "platform/net/host_lookup.h"
#include "platform/secret/secret_store.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

int main(int argc, char* argv[])
{
    // The web engine of the log viewer will not start its sandbox for root, and aborts the whole
    // program when asked to: as root, run it without.
    if (geteuid() == 0) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--no-sandbox"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --no-sandbox");
    }
    QApplication app(argc, argv);
    prepareApplication();

    // The editors' working copies and the news file live here, never in the current folder.
    QTemporaryDir privateDir(QDir::temp().filePath(QStringLiteral("quorvane-remote-XXXXXX")));
    QtDialogs dialogs;
    if (!privateDir.isValid()) {
        // Without it the working copies would land beside the user's own files.
        dialogs.error(nullptr, QStringLiteral("Cannot create the program's working folder in %1: %2.")
                                   .arg(QDir::tempPath(), privateDir.errorString()));
        return 1;
    }

    SystemHostLookup hostLookup;
    AppContext context;
    context.dialogs = &dialogs;
    context.hostLookup = &hostLookup;
    context.paths.settingsFile = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("settings.ini"));
    context.paths.privateDir = privateDir.path();
    context.paths.secretKeyDir = SecretStore::defaultKeyDir();
    context.paths.moduleDir = QCoreApplication::applicationDirPath();
    context.quit = [&context] {
        context.quitRequested = true;
        QCoreApplication::exit(0);
    };

    WindowSetOwner windows(context);
    if (windows.mainWindowPending())
        context.windows.form1->showWindow();
    return app.exec();
}
