#pragma once

class QQmlEngine;

namespace tw {

// Makes the panel's QML modules and the tray picture provider available to an engine. Every
// engine that loads the panel or the design kit (the program, the tests) goes through here.
void prepareUiEngine(QQmlEngine& engine);

} // namespace tw
