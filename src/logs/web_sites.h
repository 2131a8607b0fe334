#pragma once

#include <QString>

// The dashboards' web sites, opened by the about windows. Fixed when the program is built
// (CMake cache variables QR_EVOX_WEBSITE and QR_NEXGEN_WEBSITE).
QString evolutionXWebSite();
QString nexgenWebSite();
