#pragma once

#include <X11/extensions/XInput2.h>

#include <initializer_list>
#include <vector>

namespace tw::x11 {

// An XInput 2 event mask with these events set.
inline std::vector<unsigned char> maskBits(std::initializer_list<int> events) {
    std::vector<unsigned char> bits(XIMaskLen(XI_LASTEVENT), 0);
    for (int event : events)
        XISetMask(bits.data(), event);
    return bits;
}

// Points into bits, which must outlive it.
inline XIEventMask eventMask(int device, std::vector<unsigned char>& bits) {
    XIEventMask mask;
    mask.deviceid = device;
    mask.mask_len = static_cast<int>(bits.size());
    mask.mask = bits.data();
    return mask;
}

} // namespace tw::x11
