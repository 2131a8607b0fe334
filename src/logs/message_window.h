#pragma once

#include "platform/skin/skinned_window.h"
#include "settings/settings_file.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

class QEventLoop;
class FtpClient;
struct AppContext;

// The start-up message "Message...": release notes, the latest news, and the choice to stop
// showing it. It always wears the "WinXP" look.
class TForm16 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm16(AppContext& context);
    ~TForm16() override;

    QPlainTextEdit* suiMemo1;
    QPushButton* suiButton1; // "OK"
    QPushButton* suiButton3; // "Get News"
    QPushButton* suiButton2; // "Cancel"
    QCheckBox* suiCheckBox1; // "Do not Show this again."
    QLineEdit* suiEdit1;     // the value of showmessage while the window exists
    FtpClient* News;

    static QStringList releaseNotes();

    // The start-up message decision; runs once, as the last step of creating the windows.
    // Returns when the decision is made, or when the modal message window is dismissed.
    void FormCreate();

    void suiButton1Click(); // "OK"
    void suiButton2Click(); // "Cancel"
    void suiButton3Click(); // "Get News"

    // Events of News, in the order of a fetch; a failure event ends it.
    void NewsHostResolved();
    void NewsConnect(); // logged in: fetch the file
    void NewsPacketRecvd();
    void NewsPacketSent();
    void NewsSuccess();
    void NewsInvalidHost();
    void NewsConnectionFailed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void endModal();
    void connectNewsEvents();

    AppContext& m_context;
    SettingsFile m_settings;
    QEventLoop* m_modalLoop = nullptr;
    // The news account from the "news" section, read at creation like every other setting.
    QString m_newsHost;
    QString m_newsUser;
    QString m_newsPassword;
    bool m_newsFetching = false;
};
