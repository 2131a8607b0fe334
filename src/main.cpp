#include "app/app_context.h"
#include "app/main_window.h"
#include "app/window_set_owner.h"
#include "platform/dialogs/dialogs.h"
#include "platform/net/host_lookup.h"
#include "platform/secret/secret_store.h"
#include "services/queue_store.h"
#include "services/settings_location.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>

#include <fontconfig/fontconfig.h>
#include <thread>

#include <sys/stat.h>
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
    // The first text the main window lays out makes the font library read its configuration, the
    // largest single cost of starting. It is read here, beside the connection to the display and
    // the rest of the set-up, and is ready before the first window is made; Qt then finds it loaded.
    std::jthread fontConfiguration([] { FcInit(); });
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
    // Beside the executable in a build or unpacked folder; in the user's configuration folder once
    // installed.
    const QString executableDir = QCoreApplication::applicationDirPath();
    context.paths.settingsFile = settingsFileLocation(executableDir, ConfigHome::fromEnvironment());
    if (context.paths.settingsFile.isEmpty()) {
        dialogs.error(nullptr, QStringLiteral("Cannot find a folder for the settings: neither XDG_CONFIG_HOME nor "
                                              "HOME names an absolute folder, and the account has no home folder."));
        return 1;
    }
    if (isInstalledProgram(executableDir)) {
        // Private like the key beside it; an existing folder keeps the mode its owner gave it.
        const QString folder = QFileInfo(context.paths.settingsFile).absolutePath();
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
    }
    context.paths.privateDir = privateDir.path();
    context.paths.secretKeyDir = SecretStore::defaultKeyDir();
    context.paths.moduleDir = moduleLocation(executableDir);
    context.paths.queueFile = queueFileLocation(executableDir, context.paths.settingsFile);
    context.quit = [&context] {
        context.quitRequested = true;
        QCoreApplication::exit(0);
    };

    // The main window's banner is decoded while the fonts are still being read: QPixmap keeps
    // what it loads from a file in the pixmap cache, where the window's own load finds it.
    (void)QPixmap(QStringLiteral(":/images/banner.png"));
    fontConfiguration.join();
    WindowSetOwner windows(context);
    if (windows.mainWindowPending())
        context.windows.form1->showWindow();
    return app.exec();
}
