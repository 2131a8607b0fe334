/*
 * Supplies the fixed texts, settings key and dashboard that make the shared remote text editor
 * edit evox.ini, then routes its three buttons: close hides the window, save and load await the
 * base class's coroutines.
 */
#include "evox/ini_editor_window.h"

#include "platform/dialogs/error_display.h"
#include "services/app_services.h"
#include "services/settings_file.h"

namespace {

RemoteTextEditorValues iniEditorValues()
{
    RemoteTextEditorValues v;
    v.caption = QStringLiteral("Evolution-X INI Editor");
    v.fileName = QStringLiteral("evox.ini");
    v.section = Settings::evo;
    v.directoryKey = Settings::xboxini;
    v.dashboard = DashboardSession::Dashboard::EvolutionX;
    v.directoryLabel = QStringLiteral("INI Directory");
    // The names follow the members TForm4 binds below: suiButton3 loads, suiButton2 saves,
    // suiButton1 closes.
    v.loadName = QStringLiteral("suiButton3");
    v.loadCaption = QStringLiteral("Load INI");
    v.saveName = QStringLiteral("suiButton2");
    v.closeName = QStringLiteral("suiButton1");
    return v;
}

} // namespace

// The members copy the base's button pointers, so the base constructor has to create the buttons
// first.
TForm4::TForm4(AppServices& context)
    : RemoteTextEditor(context, iniEditorValues())
    , suiButton1(closeButton)
    , suiButton2(saveButton)
    , suiButton3(loadButton)
{
    setObjectName(QStringLiteral("TForm4"));
    connect(suiButton1, &QPushButton::clicked, this, [this] { suiButton1Click(); });
    connectGuarded(*m_context.dialogs, suiButton2, &QPushButton::clicked, this, &TForm4::suiButton2Click);
    connectGuarded(*m_context.dialogs, suiButton3, &QPushButton::clicked, this, &TForm4::suiButton3Click);
    centreOnScreen();
}

void TForm4::suiButton1Click()
{
    // Hiding keeps the window object and its widgets alive.
    hide();
}

QCoro::Task<> TForm4::suiButton2Click()
{
    // An exception from save() resurfaces here and passes into the returned task.
    co_await save();
}

QCoro::Task<> TForm4::suiButton3Click()
{
    co_await load();
}
