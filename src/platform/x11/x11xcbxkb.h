#pragma once

// The XKB header names a member `explicit`; Qt's own XCB code includes it the same way.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
