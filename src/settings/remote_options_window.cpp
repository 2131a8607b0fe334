/*
 * Builds a settings window whose four theme buttons and tick box work through two hidden edits
 * that hold the text to be saved. The constructor creates the controls, fills them from the
 * settings read at program start, and only then connects the theme buttons, so marking the saved
 * theme restyles nothing. Marking a button later restyles the windows that restyledWindows returns
 * and puts the theme's name in suiEdit1. The settings file is written only by the Save handler.
 */
#include "settings/remote_options_window.h"

#include "services/app_services.h"
#include "platform/dialogs/error_display.h"
#include "platform/skin/controls.h"

#include <utility>

namespace {

// These names are what the settings file stores and what skinLookByName is asked for. They differ
// from the captions ("WinXP" against "Windows XP") and are compared exactly, so a changed name no
// longer matches a theme already saved.
const QString kWinXp = QStringLiteral("WinXP");
const QString kProtein = QStringLiteral("Protein");
const QString kMacOs = QStringLiteral("MacOS");
const QString kDeepBlue = QStringLiteral("DeepBlue");

// windowTop is counted from the top of the form, so the first button's 48 becomes 16 inside the
// group.
QRadioButton* makeRadio(QWidget* group, const char* name, const QString& caption, int windowTop)
{
    auto* radio = new QRadioButton(caption, group);
    radio->setObjectName(QLatin1String(name));
    // The window's layout puts the buttons at left 16 on the form; the group starts at 8, 32.
    radio->setGeometry(16 - 8, windowTop - 32, 93, 17);
    radio->setAccessibleName(caption);
    return radio;
}

QLineEdit* makeHiddenEdit(QWidget* window, const char* name)
{
    auto* edit = new QLineEdit(window);
    edit->setObjectName(QLatin1String(name));
    edit->hide();
    return edit;
}

} // namespace

TForm14::TForm14(AppServices& context)
    : SkinnedWindow(QStringLiteral("Remote Options..."), QSize(195, 210), CloseButton)
    , m_context(context)
    , m_settings(context.paths.settingsFile, context.paths.secretKeyDir)
{
    setObjectName(QStringLiteral("TForm14"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    suiGroupBox1 = makeGroupBox(this, "suiGroupBox1", QStringLiteral("Theme"), QRect(8, 32, 177, 137));
    suiRadioButton1 = makeRadio(suiGroupBox1, "suiRadioButton1", QStringLiteral("Windows XP"), 48);
    suiRadioButton2 = makeRadio(suiGroupBox1, "suiRadioButton2", QStringLiteral("Protein"), 72);
    suiRadioButton3 = makeRadio(suiGroupBox1, "suiRadioButton3", QStringLiteral("MacOS"), 96);
    suiRadioButton4 = makeRadio(suiGroupBox1, "suiRadioButton4", QStringLiteral("Deep Blue"), 120);
    suiCheckBox1
        = makeCheckBox(suiGroupBox1, "suiCheckBox1", QStringLiteral("Show Message on StartUp"), QRect(8, 112, 153, 17));

    suiButton1 = makeButton(this, "suiButton1", QStringLiteral("Save"), QRect(8, 176, 80, 27));
    suiButton2 = makeButton(this, "suiButton2", QStringLiteral("Close"), QRect(104, 176, 80, 27));
    suiEdit1 = makeHiddenEdit(this, "suiEdit1");
    suiEdit2 = makeHiddenEdit(this, "suiEdit2");

    auto wire = [this](auto* control, auto signal, void (TForm14::*handler)()) {
        connectGuarded(*m_context.dialogs, control, signal, this, handler);
    };
    wire(suiButton1, &QPushButton::clicked, &TForm14::suiButton1Click);
    wire(suiButton2, &QPushButton::clicked, &TForm14::suiButton2Click);

    // Needs the hidden edits, the tick box and the radio buttons to exist already, as it sets
    // them.
    FormCreate();
    // Wired after the saved theme is marked: marking a button at creation applies nothing. A
    // button marked by any means (mouse, keys, an accessibility tool's "Toggle") applies its
    // look; a click on the button already marked applies it too.
    const QList<void (TForm14::*)()> handlers{&TForm14::suiRadioButton1Click, &TForm14::suiRadioButton2Click,
                                              &TForm14::suiRadioButton3Click, &TForm14::suiRadioButton4Click};
    // Handlers and buttons are paired by position, so a theme added to themeButtons() needs its
    // handler at the same place in the list above.
    const auto buttons = themeButtons();
    for (int i = 0; i < buttons.size(); ++i) {
        QRadioButton* button = buttons.at(i).first;
        const auto handler = handlers.at(i);
        // Moving the mark from one button to another sends toggled twice, and the false from the
        // button that loses it is dropped here.
        connect(button, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (!checked)
                return;
            // In a click Qt sends toggled before clicked, so this tells the clicked handler that
            // the look is already applied.
            m_themeAppliedByToggle = true;
            guarded(*m_context.dialogs, this, [this, handler] { (this->*handler)(); });
        });
        connect(button, &QRadioButton::clicked, this, [this, handler] {
            // Reads and clears the flag in one step: the click that marked the button stops here,
            // and a further click on it finds false and applies the look again.
            if (std::exchange(m_themeAppliedByToggle, false))
                return;
            guarded(*m_context.dialogs, this, [this, handler] { (this->*handler)(); });
        });
    }
    centreOnScreen();
}

void TForm14::FormCreate()
{
    // The settings as the program found them at start, however late the window is first opened.
    const SettingsAtStart& settings = m_context.settingsAtStart;
    suiEdit1->setText(settings.read(Settings::theme, Settings::currtheme));
    suiEdit2->setText(settings.read(Settings::message, Settings::showmessage));
    if (suiEdit2->text() == QLatin1String("No"))
        suiCheckBox1->setChecked(true);
    // Only marked: the saved theme waits for "Load Theme".
    for (const auto& [button, name] : themeButtons()) {
        // A stored name that matches no button leaves all four unmarked, but suiEdit1 keeps it and
        // Save writes it back unchanged.
        if (suiEdit1->text() == name) {
            button->setChecked(true);
            break;
        }
    }
}

QList<QPair<QRadioButton*, QString>> TForm14::themeButtons() const
{
    return { { suiRadioButton1, kWinXp },
             { suiRadioButton2, kProtein },
             { suiRadioButton3, kMacOs },
             { suiRadioButton4, kDeepBlue } };
}

void TForm14::applyTheme(const QString& name, const QList<SkinnedWindow*>& windows)
{
    // An unknown name leaves each window as it is, and null entries in the list are skipped.
    const SkinLook* look = skinLookByName(name);
    if (!look)
        return;
    for (SkinnedWindow* window : windows) {
        if (window)
            window->applyLook(*look);
    }
}

void TForm14::themeClicked(const QString& name)
{
    // The list is asked for anew at each click. With no function set, the choice is still noted
    // for Save.
    if (restyledWindows)
        applyTheme(name, restyledWindows());
    suiEdit1->setText(name);
}

void TForm14::suiRadioButton1Click()
{
    themeClicked(kWinXp);
}

void TForm14::suiRadioButton2Click()
{
    themeClicked(kProtein);
}

void TForm14::suiRadioButton3Click()
{
    themeClicked(kMacOs);
}

void TForm14::suiRadioButton4Click()
{
    themeClicked(kDeepBlue);
}

void TForm14::suiButton1Click()
{
    // Stores the theme last chosen, or the one read at start if no button was used.
    m_settings.write(Settings::theme, Settings::currtheme, suiEdit1->text());
    // Unticked writes nothing: only the message window's own box stops the message.
    if (suiCheckBox1->isChecked()) {
        suiEdit2->setText(QString());
        m_settings.write(Settings::message, Settings::showmessage, suiEdit2->text());
    }
}

void TForm14::suiButton2Click()
{
    close();
}
