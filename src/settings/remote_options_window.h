#pragma once

#include "platform/skin/skinned_window.h"
#include "services/settings_file.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

struct AppServices;

// "Remote Options...": the theme choice and the switch that brings the start-up message back.
class TForm14 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm14(AppServices& context);

    QGroupBox* suiGroupBox1; // "Theme"
    QRadioButton* suiRadioButton1; // "Windows XP"
    QRadioButton* suiRadioButton2; // "Protein"
    QRadioButton* suiRadioButton3; // "MacOS"
    QRadioButton* suiRadioButton4; // "Deep Blue"
    QCheckBox* suiCheckBox1; // "Show Message on StartUp"
    QPushButton* suiButton1; // "Save"
    QPushButton* suiButton2; // "Close"
    QLineEdit* suiEdit1; // the theme name to be saved
    QLineEdit* suiEdit2; // the start-up message value

    void FormCreate();
    void suiRadioButton1Click();
    void suiRadioButton2Click();
    void suiRadioButton3Click();
    void suiRadioButton4Click();
    void suiButton1Click(); // "Save"
    void suiButton2Click(); // "Close"

    // The windows a radio button restyles; the program's start-up names them.
    std::function<QList<SkinnedWindow*>()> restyledWindows;
    static void applyTheme(const QString& name, const QList<SkinnedWindow*>& windows);

    // The radio buttons in the order "Load Theme" looks at them, with their stored names.
    QList<QPair<QRadioButton*, QString>> themeButtons() const;

private:
    void themeClicked(const QString& name);

    AppServices& m_context;
    SettingsFile m_settings;
    bool m_themeAppliedByToggle = false; // the click that marked a button has applied its look
};
