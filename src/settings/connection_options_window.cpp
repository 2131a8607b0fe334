#include "settings/connection_options_window.h"

#include "services/app_services.h"
#include "platform/dialogs/error_display.h"
#include "platform/skin/controls.h"
#include "services/console_list.h"
#include "services/console_profile.h"

namespace {

// Sets the caller's label pointer first, because the edit is made with it. A top of 80 puts the
// edit at 96 to 115, five pixels above the next row at 120.
QLineEdit* addField(QWidget* window, QLabel*& label, const QString& labelName, const QString& fieldName,
                    const QString& text, int top, const QString& hint)
{
    label = makeBoldLabel(window, labelName, text, QPoint(8, top));
    return makeLabelledEdit(window, fieldName, label, QRect(8, top + 16, 121, 19), hint);
}

} // namespace

ConnectionOptionsWindow::ConnectionOptionsWindow(AppServices& context, const ConnectionOptionsValues& values)
    : SkinnedWindow(values.caption, values.clientSize, CloseButton)
    , m_context(context)
    , m_values(values)
    , m_settings(context.paths.settingsFile, context.paths.secretKeyDir)
{
    Edit1 = addField(this, Label1, QStringLiteral("Label1"), QStringLiteral("Edit1"), QStringLiteral("XBOX IP"), 80, values.ipHint);
    Edit2 = addField(this, Label2, QStringLiteral("Label2"), QStringLiteral("Edit2"), QStringLiteral("Username"), 120, values.userHint);
    Edit3 = addField(this, Label3, QStringLiteral("Label3"), QStringLiteral("Edit3"), QStringLiteral("Password"), 160, values.passwordHint);
    Edit3->setEchoMode(QLineEdit::Password);
    Edit4 = addField(this, Label4, QStringLiteral("Label4"), QStringLiteral("Edit4"), values.directoryLabel, 200, values.directoryHint);

    const int left = values.buttonLeft;
    const int width = values.buttonWidth;
    saveButton = makeButton(this, values.saveName, QStringLiteral("Save"), QRect(left, 56, width, 27), values.saveHint);
    sendButton = makeButton(this, values.sendName, values.sendCaption, QRect(left, 88, width, 27), {});
    closeButton
        = makeButton(this, values.closeName, QStringLiteral("Close"), QRect(left, 208, width, 27), values.closeHint);

    // Made last so that focus runs through the connection fields and the buttons and reaches
    // "Computers IP" last.
    Edit5 = addField(this, Label5, QStringLiteral("Label5"), QStringLiteral("Edit5"), QStringLiteral("Computers IP"), 40, {});
    // The password shows one "*" per character.
    setOwnStyleSheet(QStringLiteral("QLineEdit#Edit3 { lineedit-password-character: 42; }"));

    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    followConsole(context.consoles->current());
    connect(context.consoles, &ConsoleList::currentChanged, this, &ConnectionOptionsWindow::followConsole);
    // The caption names the console once there are several.
    connect(context.consoles, &ConsoleList::listChanged, this,
            [this] { followConsole(m_context.consoles->current()); });
    centreOnScreen();
}

void ConnectionOptionsWindow::followConsole(Console* console)
{
    const ConsoleList& list = *m_context.consoles;
    setWindowTitle(list.count() > 1 ? QStringLiteral("%1 - %2").arg(m_values.caption, console->name()) : m_values.caption);
    ConsoleProfile* profile = m_values.section == Settings::nex ? &console->nexProfile() : &console->evoProfile();
    if (profile == m_profile)
        return;
    for (const QMetaObject::Connection& link : std::as_const(m_profileLinks))
        disconnect(link);
    m_profileLinks.clear();
    m_profile = profile;
    // The profile was read from the settings file at start. A sealed password that does not open
    // here (its key is gone) is kept as stored, not shown: sealing its sealed text again would
    // lose it for good.
    m_keptPassword = m_profile->unopenedPassword();
    showProfile();
    // The fields are the profile's live text: a connection made now uses what they read now.
    m_profileLinks = {
        connect(Edit1, &QLineEdit::textChanged, m_profile, &ConsoleProfile::setAddress),
        connect(Edit2, &QLineEdit::textChanged, m_profile, &ConsoleProfile::setUser),
        connect(Edit3, &QLineEdit::textChanged, m_profile, &ConsoleProfile::setPassword),
        connect(Edit4, &QLineEdit::textChanged, m_profile, &ConsoleProfile::setDirectory),
        connect(Edit5, &QLineEdit::textChanged, m_profile, &ConsoleProfile::setComputerIp),
        connect(m_profile, &ConsoleProfile::changed, this, &ConnectionOptionsWindow::showProfile),
    };
}

ConsoleProfile& ConnectionOptionsWindow::otherProfile() const
{
    Console* console = m_context.consoles->current();
    return m_values.section == Settings::nex ? console->evoProfile() : console->nexProfile();
}

void ConnectionOptionsWindow::save()
{
    // The profile's own section: console 1's [nex]/[evo], or another console's.
    const QString section = m_profile->section();
    // Sealed before the first key is written: a key that cannot be used stops the save with
    // nothing of the window written, not with the address and user beside the old password.
    const bool keepSealed = !m_keptPassword.isEmpty() && Edit3->text().isEmpty();
    const QString password = keepSealed ? m_keptPassword : m_settings.sealPassword(Edit3->text());
    m_settings.write(section, Settings::xboxip, Edit1->text());
    m_settings.write(section, Settings::xboxuser, Edit2->text());
    m_settings.write(section, Settings::xboxpass, password);
    if (!keepSealed)
        m_keptPassword.clear();
    m_settings.write(section, m_values.directoryKey, Edit4->text());
    m_settings.write(section, Settings::compsip, Edit5->text());
    emit saved();
    // Another console's section is named as it stands in the file.
    QString confirmation = m_values.savedText;
    if (section != m_values.section)
        confirmation.replace(QStringLiteral("\"%1\" section").arg(m_values.section),
                             QStringLiteral("\"%1\" section").arg(section));
    m_context.dialogs->information(this, confirmation);
}

void ConnectionOptionsWindow::showProfile()
{
    // Only a field whose text differs is set, so typing keeps its cursor.
    const ConsoleProfile::Values& v = m_profile->values();
    const std::pair<QLineEdit*, QString> fields[] = {
        {Edit1, v.address}, {Edit2, v.user}, {Edit3, v.password}, {Edit4, v.directory}, {Edit5, v.computerIp}};
    for (const auto& [field, text] : fields) {
        if (field->text() != text)
            field->setText(text);
    }
}

void ConnectionOptionsWindow::sendTo(ConsoleProfile& other)
{
    other.setValues(m_profile->values());
}

namespace {

// Here suiButton1 is Save and suiButton2 is Close, while evoxValues() has the two the other way
// round. The names have to match the members that TForm2 and TForm3 set from the base's buttons.
ConnectionOptionsValues nexgenValues()
{
    ConnectionOptionsValues v;
    v.caption = QStringLiteral("neXgen Options");
    v.clientSize = QSize(234, 246);
    v.section = Settings::nex;
    v.directoryKey = Settings::xboxxml;
    v.directoryLabel = QStringLiteral("XML Directory");
    v.ipHint = QStringLiteral("Enter your XBox's IP Address here.");
    v.userHint = QStringLiteral("Enter your neXgen HTTP username here.");
    v.passwordHint = QStringLiteral("Enter your neXgen HTTP password here.");
    v.directoryHint = QStringLiteral("Enter your neXgen directory here, usually /c/ if default dashboard.");
    v.buttonLeft = 144;
    v.buttonWidth = 80;
    v.saveName = QStringLiteral("suiButton1");
    v.sendName = QStringLiteral("suiButton3");
    v.closeName = QStringLiteral("suiButton2");
    v.saveHint = QStringLiteral("Save current settings.");
    v.closeHint = QStringLiteral("Exits the neXgen options page.");
    v.sendCaption = QStringLiteral("Send to EvoX");
    v.savedText = QStringLiteral("neXgen settings are saved to the \"settings.ini\" file in the \"nex\" section.");
    return v;
}

ConnectionOptionsValues evoxValues()
{
    ConnectionOptionsValues v;
    v.caption = QStringLiteral("Evo-X Options");
    v.clientSize = QSize(252, 248);
    v.section = Settings::evo;
    v.directoryKey = Settings::xboxini;
    v.directoryLabel = QStringLiteral("INI Directory");
    v.userHint = QStringLiteral("Enter your EvoX FTP username here.");
    v.passwordHint = QStringLiteral("Enter your EvoX FTP Password here.");
    v.directoryHint = QStringLiteral("Enter your EvoX directory here, usually /c/ if default dashboard.");
    v.buttonLeft = 136;
    v.buttonWidth = 105;
    v.saveName = QStringLiteral("suiButton2");
    v.sendName = QStringLiteral("suiButton3");
    v.closeName = QStringLiteral("suiButton1");
    v.saveHint = QStringLiteral("Saves current settings.");
    v.closeHint = QStringLiteral("Exits the EvoX Options page.");
    v.sendCaption = QStringLiteral("Send to neXgen");
    v.savedText = QStringLiteral("Evolution-X settings are saved to the \"settings.ini\" file in the \"evo\" section.");
    return v;
}

} // namespace

// The base constructor has made the buttons by the time these members are set from them.
// suiButton2 is not connected here because the base already closes the window on its click; a
// second connection would call close() twice.
TForm2::TForm2(AppServices& context)
    : ConnectionOptionsWindow(context, nexgenValues())
    , suiButton1(saveButton)
    , suiButton2(closeButton)
    , suiButton3(sendButton)
{
    setObjectName(QStringLiteral("TForm2"));
    connect(suiButton1, &QPushButton::clicked, this, [this] { suiButton1Click(); });
    connect(suiButton3, &QPushButton::clicked, this, [this] { suiButton3Click(); });
}

void TForm2::suiButton1Click()
{
    guarded(*m_context.dialogs, this, [this] { save(); });
}

void TForm2::suiButton2Click()
{
    close();
}

void TForm2::suiButton3Click()
{
    sendTo(otherProfile());
}

// The same wiring under other numbers: Save is suiButton2 here and Close is suiButton1, so the
// first two click handlers do each other's work compared with TForm2.
TForm3::TForm3(AppServices& context)
    : ConnectionOptionsWindow(context, evoxValues())
    , suiButton1(closeButton)
    , suiButton2(saveButton)
    , suiButton3(sendButton)
{
    setObjectName(QStringLiteral("TForm3"));
    connect(suiButton2, &QPushButton::clicked, this, [this] { suiButton2Click(); });
    connect(suiButton3, &QPushButton::clicked, this, [this] { suiButton3Click(); });
}

void TForm3::suiButton1Click()
{
    close();
}

void TForm3::suiButton2Click()
{
    guarded(*m_context.dialogs, this, [this] { save(); });
}

void TForm3::suiButton3Click()
{
    sendTo(otherProfile());
}
