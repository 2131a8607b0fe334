#pragma once

#include "platform/skin/skinned_window.h"
#include "services/settings_file.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

class FtpClient;
struct AppServices;

// The start-up message "Message...": release notes, the latest news, and the choice to stop
// showing it. It always wears the "WinXP" look.
class TForm16 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm16(AppServices& context);
    ~TForm16() override;

    QPlainTextEdit* suiMemo1;
    QPushButton* suiButton1; // "OK"
    QPushButton* suiButton3; // "Get News"
    QPushButton* suiButton2; // "Cancel"
    QCheckBox* suiCheckBox1; // "Do not Show this again."
    QLineEdit* suiEdit1;     // the value of showmessage while the window exists
    FtpClient* News;

    static QStringList releaseNotes();

    // Shows the main control window; the program's start-up sets it.
    std::function<void()> mainWindowShower;

    // The start-up message decision; runs once, as the last step of creating the windows. In the
    // modal case the message window stays up and the main window follows when it is dismissed.
    void FormCreate();
    // True while the message is up in its modal start-up case.
    bool isModalAtStart() const { return m_modalAtStart; }

    void suiButton1Click(); // "OK"
    void suiButton2Click(); // "Cancel"
    QCoro::Task<> suiButton3Click(); // "Get News"

    // Events of News, in the order of a fetch; a failure event ends it.
    void NewsHostResolved();
    QCoro::Task<> NewsConnect(); // logged in: fetch the file
    void NewsPacketRecvd();
    void NewsPacketSent();
    void NewsSuccess();
    void NewsInvalidHost();
    void NewsConnectionFailed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool endModal();
    void showMainWindow();
    void connectNewsEvents();

    AppServices& m_context;
    SettingsFile m_settings;
    bool m_modalAtStart = false;
    // The news account from the "news" section, read at creation like every other setting.
    QString m_newsHost;
    QString m_newsUser;
    QString m_newsPassword;
    bool m_newsFetching = false;
};
