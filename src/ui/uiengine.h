#pragma once

#include <QString>

class QQmlEngine;

namespace tw {

// Makes the panel's QML modules and the tray picture provider available to an engine, and
// gives the application the font family the kit draws with. Every engine that loads the
// panel or the design kit (the program, the tests) goes through here.
void prepareUiEngine(QQmlEngine& engine);

// Gives the application that font family (the tray's menu draws with it too).
void applyUiFont();

// The desktop's UI font when it has the medium and semibold faces the kit uses; otherwise
// Inter (the package depends on it), so that those weights do not come out regular and bold.
QString uiFontFamily();

} // namespace tw
