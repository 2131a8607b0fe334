#pragma once

#include "platform/skin/skinned_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

struct AppContext;
class FtpClient;
class TForm1;

// What tells the INI editor and the XML editor apart.
struct RemoteTextEditorValues
{
    QString caption;
    QString fileName; // remote and local: "evox.ini" / "nexgen.xml"
    QString section; // settings.ini section of the directory
    QString directoryKey; // "xboxini" / "xboxxml"
    FtpClient* TForm1::*connection = nullptr; // evoftp / nexftp
    QString directoryLabel;
    QString loadName, loadCaption; // objectName and caption of the load button
    QString saveName, closeName;
};

// A dashboard configuration file edited in place: fetched over one of the main window's
// connections into a text box through a working copy in the private folder, and put back whole.
class RemoteTextEditor : public SkinnedWindow
{
    Q_OBJECT
public:
    RemoteTextEditor(AppContext& context, const RemoteTextEditorValues& values);

    QLabel* Label1;
    QLineEdit* suiEdit1; // directory on the console
    QPlainTextEdit* suiMemo1; // the file's text
    QPushButton* loadButton;
    QPushButton* saveButton;
    QPushButton* closeButton;

    void FormCreate();
    void FormHide();
    void FormClose();
    void load();
    void save();

    QString workingCopy() const;
    QString remotePath() const;

protected:
    // Wires a button to a handler that runs through the default error display.
    void onClick(QPushButton* button, std::function<void()> handler);
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    AppContext& m_context;

private:
    FtpClient& connection() const;

    RemoteTextEditorValues m_values;
};
