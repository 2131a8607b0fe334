#pragma once

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/window_set_owner.h"
#include "browser/browser_window.h"
#include "browser/send_command_window.h"
#include "evox/ini_editor_window.h"
#include "logs/about_windows.h"
#include "logs/all_logs_window.h"
#include "logs/message_window.h"
#include "nexgen/installer_window.h"
#include "nexgen/log_viewer_window.h"
#include "nexgen/xml_editor_window.h"
#include "settings/connection_options_window.h"
#include "settings/consoles_window.h"
#include "settings/remote_options_window.h"
#include "platform/net/host_lookup.h"
#include "services/console_list.h"
#include "recording_dialogs.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A fixed computer name and address for the address lines.
class FixedHostLookup : public HostLookup
{
public:
    QString hostName = QStringLiteral("testbox");
    QString address = QStringLiteral("10.1.2.3"); // empty: the name does not resolve
    QString localHostName() override { return hostName; }
    void lookupIPv4(const QString&, QObject*, std::function<void(const QString&)> done) override { done(address); }
};

// The whole program in one test: its own settings folder, private folder and key folder,
// dialogs answered by RecordingDialogs, and a quit that only records.
class TestApp
{
public:
    TestApp()
    {
        prepareApplication();
        QDir(root.path()).mkpath(QStringLiteral("private"));
        context.dialogs = &dialogs;
        context.hostLookup = &hostLookup;
        context.paths.settingsFile = root.filePath(QStringLiteral("settings.ini"));
        context.paths.privateDir = root.filePath(QStringLiteral("private"));
        context.paths.secretKeyDir = root.filePath(QStringLiteral("keys"));
        context.quit = [this] {
            context.quitRequested = true;
            ++quitCount;
        };
    }

    // Writes settings.ini before start(); content as raw bytes.
    void writeSettings(const QByteArray& content)
    {
        QFile file(context.paths.settingsFile);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
    }

    // Creates the window set; by default with the start-up message switched off.
    void start(bool skipMessage = true)
    {
        if (skipMessage && !QFile::exists(context.paths.settingsFile))
            writeSettings("[message]\r\nshowmessage=Yes\r\n");
        windows = std::make_unique<WindowSetOwner>(context);
    }

    WindowSet& w() { return context.windows; }

    // Makes the set and shows the file browser; null when it never reaches the screen.
    TMainForm* startWithBrowser()
    {
        start();
        TMainForm* browser = w().mainForm;
        browser->showWindow();
        return QTest::qWaitForWindowExposed(browser) ? browser : nullptr;
    }

    // Every window of the set, each made now if nothing has opened it yet.
    QList<QWidget*> allWindows()
    {
        WindowSet& s = w();
        return { s.form1,  s.form2,  s.form3,  s.form4,  s.form5,  s.form6,  s.form8,  s.mainForm,
                 s.form9,  s.form10, s.form12, s.form13, s.form14, s.form15, s.form16, s.consolesWindow };
    }

    QTemporaryDir root;
    RecordingDialogs dialogs;
    FixedHostLookup hostLookup;
    AppContext context;
    int quitCount = 0;
    std::unique_ptr<WindowSetOwner> windows;
};
