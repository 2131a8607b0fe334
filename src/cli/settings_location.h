#pragma once

#include <QString>

// The settings file the command line reads when --settings names none: the window program's.
QString defaultSettingsPath();
