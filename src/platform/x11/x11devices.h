#pragma once

#include "x11handles.h"

namespace tw {

// The extensions a display offers and the devices this program acts through: the master
// pointer and keyboard, and the XTest slaves the server made for them, which carry what this
// program posts.
struct X11Devices {
    int xiOpcode = 0;
    bool haveXi22 = false;
    bool haveXTest = false;
    bool haveXFixes = false;
    // XFixes 5: pointer barriers.
    bool haveBarriers = false;
    bool haveRandr15 = false;
    int masterPointer = 0;
    int masterKeyboard = 0;
    int xtestPointer = -1;
    int xtestKeyboard = -1;
    int xtestButtons = 0;

    bool isOwnSource(int sourceId) const {
        return sourceId == xtestKeyboard || sourceId == xtestPointer;
    }

    // The devices are read only when XInput 2.2 is there; list holds them then.
    static X11Devices query(Display* dpy, x11::DeviceInfoList& list, int& count);
};

} // namespace tw
