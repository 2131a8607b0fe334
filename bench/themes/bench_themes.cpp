// Applying a look to the twelve windows of the options list, as a radio button of
// "Remote Options..." does. Run under QT_QPA_PLATFORM=offscreen (or a display):
//   bench_themes [rounds] [--visible] [--shots DIR]
// --visible shows the windows first (a user with them open); --shots saves every window in
// every look as DIR/<look>-<window>.png.

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/window_set_owner.h"
#include "browser/browser_window.h"
#include "logs/about_windows.h"
#include "logs/message_window.h"
#include "platform/dialogs/dialogs.h"
#include "platform/net/host_lookup.h"
#include "settings/remote_options_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <vector>

// Builds the program's whole window set on throwaway settings, then times each look as it is
// applied to the windows of the options list. Every round goes through the four looks in turn, and
// one timer gives two figures per look: the apply alone, and the apply plus the events it leaves
// pending. The statistics are printed before the optional screenshots begin, so saving those never
// enters the timings. The dialogs, the host lookup and the context are locals declared before the
// window owner, so they outlive the windows that use them.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    prepareApplication();
    QStringList args = app.arguments().mid(1);
    int rounds = 50;
    bool visible = false;
    QString shotsDir;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--visible"))
            visible = true;
        else if (args[i] == QLatin1String("--shots") && i + 1 < args.size())
            shotsDir = args[++i];
        else
            rounds = std::max(1, args[i].toInt());
    }

    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("private"));
    {
        // The inner block closes the file, which puts its text on disk before the windows are
        // created.
        QFile settings(root.filePath(QStringLiteral("settings.ini")));
        settings.open(QIODevice::WriteOnly);
        settings.write("[message]\r\nshowmessage=Yes\r\n");
    }
    QtDialogs dialogs;
    SystemHostLookup hostLookup;
    AppContext context;
    context.dialogs = &dialogs;
    context.hostLookup = &hostLookup;
    context.paths.settingsFile = root.filePath(QStringLiteral("settings.ini"));
    context.paths.privateDir = root.filePath(QStringLiteral("private"));
    context.paths.secretKeyDir = root.filePath(QStringLiteral("keys"));
    context.quit = [&context] { context.quitRequested = true; };
    WindowSetOwner owner(context);

    const QList<SkinnedWindow*> windows = themeOptionsList(context.windows);
    int widgets = 0;
    for (SkinnedWindow* w : windows) {
        // The 1 is the window itself; findChildren adds its descendants at all depths, not just
        // its direct children.
        widgets += 1 + int(w->findChildren<QWidget*>().size());
        if (visible)
            w->showWindow();
    }
    // Works off the events left by creating and showing the windows, so the first timed apply does
    // not pay for them.
    app.processEvents();

    QTextStream out(stdout);
    const QStringList names
        = { QStringLiteral("Protein"), QStringLiteral("MacOS"), QStringLiteral("DeepBlue"), QStringLiteral("WinXP") };
    // The apply itself, and the apply with the repaint that the event loop does after it.
    std::vector<double> times;
    std::vector<double> withPaint;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& name : names) {
            QElapsedTimer timer;
            timer.start();
            TForm14::applyTheme(name, windows);
            times.push_back(timer.nsecsElapsed() / 1e6);
            app.processEvents();
            // The timer was not restarted, so this figure contains the apply above as well as the
            // event handling.
            withPaint.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    // The list comes by value because it is sorted here; the first time is taken out beforehand,
    // while the order is still that of the runs.
    auto report = [&out](const char* what, std::vector<double> t) {
        const double first = t.front();
        std::sort(t.begin(), t.end());
        double sum = 0;
        for (double x : t)
            sum += x;
        out << QStringLiteral("  %1: first %2 ms, mean %3 ms, median %4 ms, max %5 ms\n")
                   .arg(QLatin1String(what))
                   .arg(first, 0, 'f', 2)
                   .arg(sum / t.size(), 0, 'f', 2)
                   .arg(t[t.size() / 2], 0, 'f', 2)
                   .arg(t.back(), 0, 'f', 2);
    };
    out << "applying a look to the " << windows.size() << " windows of the options list (" << widgets << " widgets, "
        << (visible ? "shown" : "hidden") << "), " << times.size() << " applies; goal: well under 100 ms\n";
    report("apply", times);
    report("apply + repaint", withPaint);
    out.flush();

    if (!shotsDir.isEmpty()) {
        QDir().mkpath(shotsDir);
        QList<QWidget*> all;
        for (SkinnedWindow* w : windows)
            all.append(w);
        // These three keep their look whatever is applied.
        all << context.windows.mainForm << context.windows.form10 << context.windows.form16;
        TForm14* options = context.windows.form14;
        options->suiCheckBox1->setChecked(true);
        for (const QString& name : names) {
            TForm14::applyTheme(name, windows);
            // Sets the radio buttons to match the look just applied, so the options window is
            // pictured with the right choice.
            for (const auto& [button, buttonTheme] : options->themeButtons())
                button->setChecked(buttonTheme == name);
            for (QWidget* w : all) {
                w->show();
                app.processEvents();
                // The file name holds the look and the window's class name, so two windows of one
                // class would write to the same file.
                w->grab().save(QDir(shotsDir).filePath(
                    name + QLatin1Char('-') + QLatin1String(w->metaObject()->className()) + QStringLiteral(".png")));
            }
        }
        out << "screenshots in " << shotsDir << "\n";
    }
    return 0;
}
