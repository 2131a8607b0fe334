#include "app/app_context.h"
#include "app/main_window.h"
#include "app/window_set_owner.h"
#include "settings/remote_options_window.h"

// "Load Theme": the theme marked in "Remote Options..." on the load list.
void TForm1::suiButton9Click()
{
    const TForm14* options = m_context.windows.form14;
    for (const auto& [button, name] : options->themeButtons()) {
        if (button->isChecked())
            TForm14::applyTheme(name, themeLoadList(m_context.windows));
    }
}
