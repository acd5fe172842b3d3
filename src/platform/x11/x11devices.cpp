#include <QObject>

// Before the X11 headers, which define Status.
#include "core/logging.h"

#include "x11devices.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xtest.h>

#include <string>

namespace tw {

X11Devices X11Devices::query(Display* dpy, x11::DeviceInfoList& list, int& count) {
    X11Devices d;
    int event = 0;
    int error = 0;
    if (XQueryExtension(dpy, "XInputExtension", &d.xiOpcode, &event, &error)) {
        int major = 2;
        int minor = 2;
        d.haveXi22 = XIQueryVersion(dpy, &major, &minor) == Success &&
                     (major > 2 || (major == 2 && minor >= 2));
    }
    int major = 0;
    int minor = 0;
    // XCB keeps its own list of extensions: read now, so the first post waits for nothing.
    const xcb_query_extension_reply_t* xtest =
        xcb_get_extension_data(XGetXCBConnection(dpy), &xcb_test_id);
    d.haveXTest =
        xtest && xtest->present && XTestQueryExtension(dpy, &event, &error, &major, &minor);
    d.haveXFixes = XFixesQueryExtension(dpy, &event, &error);
    if (d.haveXFixes) {
        int fixesMajor = 5;
        int fixesMinor = 0;
        d.haveBarriers = XFixesQueryVersion(dpy, &fixesMajor, &fixesMinor) && fixesMajor >= 5;
    }
    if (XRRQueryExtension(dpy, &event, &error) && XRRQueryVersion(dpy, &major, &minor))
        d.haveRandr15 = major > 1 || (major == 1 && minor >= 5);
    qCInfo(lcInput) << "X11 input: XInput 2.2" << d.haveXi22 << "XTest" << d.haveXTest << "barriers"
                    << d.haveBarriers << "RandR 1.5" << d.haveRandr15;
    count = 0;
    if (!d.haveXi22)
        return d;

    list.reset(XIQueryDevice(dpy, XIAllDevices, &count));
    const XIDeviceInfo* devices = list.get();
    // Without a client pointer of its own a client acts on the first master pointer.
    if (!XIGetClientPointer(dpy, None, &d.masterPointer) || d.masterPointer == 0) {
        for (int i = count - 1; i >= 0; --i) {
            if (devices[i].use == XIMasterPointer)
                d.masterPointer = devices[i].deviceid;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (devices[i].deviceid == d.masterPointer)
            d.masterKeyboard = devices[i].attachment;
    }
    std::string pointerName;
    std::string keyboardName;
    for (int i = 0; i < count; ++i) {
        if (devices[i].deviceid == d.masterPointer)
            pointerName = devices[i].name;
        if (devices[i].deviceid == d.masterKeyboard)
            keyboardName = devices[i].name;
    }
    // The XTest slaves the server made for these masters carry the events this program
    // posts; other XTest devices attached later are input like any other.
    auto xtestName = [](std::string name, const char* kind) {
        const auto at = name.rfind(kind);
        return at == std::string::npos ? std::string() : name.insert(at, "XTEST ");
    };
    const std::string xtestPointerName = xtestName(pointerName, "pointer");
    const std::string xtestKeyboardName = xtestName(keyboardName, "keyboard");
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& dev = devices[i];
        if (dev.use == XISlavePointer && dev.name == xtestPointerName) {
            d.xtestPointer = dev.deviceid;
            for (int c = 0; c < dev.num_classes; ++c) {
                if (dev.classes[c]->type == XIButtonClass)
                    d.xtestButtons =
                        reinterpret_cast<XIButtonClassInfo*>(dev.classes[c])->num_buttons;
            }
        }
        if (dev.use == XISlaveKeyboard && dev.name == xtestKeyboardName)
            d.xtestKeyboard = dev.deviceid;
    }
    return d;
}

} // namespace tw
