#pragma once

#include "platform/skin/skinned_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QCoroTask>
#include <QPushButton>
#include <functional>

#include "services/dashboard_session.h"

struct AppServices;
class Console;

// What tells the INI editor and the XML editor apart.
struct RemoteTextEditorValues
{
    QString caption;
    QString fileName; // remote and local: "evox.ini" / "nexgen.xml"
    QString section; // settings.ini section of the directory
    QString directoryKey; // "xboxini" / "xboxxml"
    DashboardSession::Dashboard dashboard = DashboardSession::Dashboard::EvolutionX; // the connection it goes over
    QString directoryLabel;
    QString loadName, loadCaption; // objectName and caption of the load button
    QString saveName, closeName;
};

// A dashboard configuration file edited in place: fetched over one of the main window's
// dashboard connections into a text box through a working copy in the private folder, and put
// back whole.
class RemoteTextEditor : public SkinnedWindow
{
    Q_OBJECT
public:
    RemoteTextEditor(AppServices& context, const RemoteTextEditorValues& values);

    QLabel* Label1;
    QLineEdit* suiEdit1; // directory on the console
    QPlainTextEdit* suiMemo1; // the file's text
    QPushButton* loadButton;
    QPushButton* saveButton;
    QPushButton* closeButton;

    void FormCreate();
    void FormHide();
    void FormClose();
    QCoro::Task<> load();
    QCoro::Task<> save();

    QString workingCopy() const;
    void removeWorkingCopy() const;
    QString remotePath() const;

protected:
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    AppServices& m_context;

private:
    // The directory box and the caption follow the current console while no text of another is shown.
    void followConsole(Console* console);
    void showCaption(const Console& console);

    RemoteTextEditorValues m_values;
    int m_loadedFrom = 0; // the id of the console whose file the box holds; 0: none loaded
};
