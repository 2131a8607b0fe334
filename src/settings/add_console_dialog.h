#pragma once

#include "platform/skin/skinned_window.h"
#include "services/console_check.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>
#include <stop_token>

struct AppServices;
class Console;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Add Console": everything a new console needs in one window (its name, both dashboards'
// addresses, the FTP log-in and the two dashboards' folders), tried on the console with Test
// before OK adds it to the list and saves its sections.
class AddConsoleDialog : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit AddConsoleDialog(AppServices& context);
    ~AddConsoleDialog() override;

    QLineEdit* NameEdit;
    QLineEdit* AddressEdit; // "XBOX IP": the EvolutionX FTP server, optionally ":port"
    QLineEdit* UserEdit;
    QLineEdit* PasswordEdit;
    QLineEdit* NexAddressEdit; // "neXgen address": the web pages (and the neXgen FTP connection)
    QComboBox* EvoxFolderBox; // where evox.ini is ("xboxini"); Test offers the folders it found
    QComboBox* NexgenFolderBox; // where nexgen.xml is ("xboxxml")
    QCheckBox* CurrentBox; // "Make it the current console"
    QLabel* TestResult; // what answered the last Test
    QPushButton* TestButton;
    QPushButton* OkButton;
    QPushButton* CancelButton;

    // Fresh fields for a new console: the log-in of the current console (else EvolutionX's own
    // xbox/xbox), no folders. Made current when the current console has no address yet.
    void startNew();
    // The fields for a console that Find Consoles found: its addresses (with a port where it is
    // not the dashboard's own) and what it answered then.
    void startFound(const QString& ftpAddress, const QString& webAddress, const QString& greeting, int webStatus,
                    bool webAnswered);

    QCoro::Task<> testClick();
    void okClick();
    void cancelClick();

    bool testRunning() const { return m_testing; }
    // Ends a running Test at once, its connections closed; what it found is not shown.
    void stopTest();

signals:
    // OK added the console to the list and saved it.
    void consoleAdded(Console* console);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls();
    void clearFields();
    void showResult(const ConsoleCheckResult& result);
    // Offers the folders where the file was found; fills the field when it does not name one.
    void offerFolders(QComboBox* box, const ConsoleCheckResult::Search& search, const QStringList& roots,
                      QStringList& said);

    AppServices& m_context;
    bool m_nexAddressTyped = false; // the neXgen address no longer follows XBOX IP
    bool m_testing = false;
    int m_testRun = 0; // a result of an older run is not shown
    std::stop_source m_testStop;
    // What the last Test heard, for the new console's "Last seen", and where it asked.
    std::optional<ConsoleCheckResult> m_heard;
    QString m_heardAddress, m_heardNexAddress;
};
