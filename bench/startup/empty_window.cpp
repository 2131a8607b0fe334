// The floor for start-up: an empty Qt Widgets main window, shown as soon as the program runs.
// bench/startup/measure_startup.sh launches it beside Quorvane Remote 2 and FileZilla.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Empty Qt Window"));
    window.resize(355, 584);
    window.show();
    return app.exec();
}
