#pragma once

#include "uifont.h"

class QQmlEngine;

namespace tw {

// Makes the panel's QML modules and the tray picture provider available to an engine, and
// gives the application the font family the kit draws with. Every engine that loads the
// panel or the design kit (the program's panel module, the tests) goes through here.
void prepareUiEngine(QQmlEngine& engine);

} // namespace tw
