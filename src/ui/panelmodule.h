#pragma once

#include "panel.h"

#include <functional>

class QObject;

namespace tw {

// What the program hands the panel module: its objects only as QObjects, read through their
// properties and signals by name, and plain callbacks for the panel's signals.
struct PanelModuleServices {
    QObject* appState = nullptr;
    // Has the property `dark` and the signal darkChanged(bool).
    QObject* scheme = nullptr;
    std::function<void(bool open)> openChanged;
    std::function<void()> quitRequested;
};

// The module's one entry point; the caller owns the panel it returns.
using PanelModuleCreate = Panel* (*)(const PanelModuleServices& services);
inline constexpr char panelModuleCreateSymbol[] = "twinhollow_panel_create";

} // namespace tw
