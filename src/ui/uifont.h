#pragma once

#include <QString>

namespace tw {

// Gives the application the font family the kit draws with (the tray's menu draws with it
// too).
void applyUiFont();

// The desktop's UI font when it has the medium and semibold faces the kit uses; otherwise
// Inter (the package depends on it), so that those weights do not come out regular and bold.
QString uiFontFamily();

} // namespace tw
