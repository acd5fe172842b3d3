// The floor of a remote keyboard and mouse: the least a program can do. One side reads the
// XInput 2 raw events of its display and writes each as a fixed 12-byte record on a plain TCP
// connection (no TLS, no framing beyond the record); the other posts each record with XTest.
//
//   latency_relay recv DISPLAY PORT        (host B) accepts one connection, posts what arrives
//   latency_relay send DISPLAY HOST PORT   (host A) forwards the display's raw input
//
// Both end after their time bound (--seconds, 600 by default) or when the connection ends.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The wire format is this struct's memory: send writes its bytes as they lie and receive copies
// them back, so both hosts need the same byte order. Keys and buttons use down and detail, motion
// uses dx and dy, and unused fields are 0.
struct Record {
    std::uint8_t type; // 1 key, 2 button, 3 motion
    std::uint8_t down;
    std::uint16_t detail;
    std::int32_t dx;
    std::int32_t dy;
};
// 1 + 1 + 2 + 4 + 4 bytes, without padding. Receive splits the stream by this size.
static_assert(sizeof(Record) == 12);

int usage() {
    std::fputs("usage: latency_relay recv DISPLAY PORT | send DISPLAY HOST PORT [--seconds N]\n",
               stderr);
    return 2;
}

// A stream socket may take only part of the bytes, so this loops until all are written. A record
// cut short would shift every later one.
bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Turns off Nagle's algorithm, which can hold back a small record until earlier data is
// acknowledged.
void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The time bound applies twice: to the wait for a connection, then afresh from the accept. Returns
// 1 if no connection came about, 0 once the relay loop has ended.
int receive(Display* dpy, int port, int seconds) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(server, 1) != 0) {
        std::perror("latency_relay: listen");
        return 1;
    }
    std::printf("LISTENING %d\n", port);
    // A piped stdout is block buffered, so without the flush a script waiting for this line would
    // not see it in time.
    std::fflush(stdout);
    pollfd wait{server, POLLIN, 0};
    if (poll(&wait, 1, seconds * 1000) <= 0)
        return 1;
    const int fd = accept(server, nullptr, nullptr);
    close(server);
    if (fd < 0)
        return 1;
    noDelay(fd);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Room for 256 records. At most 11 bytes stay over from a pass, so the read below never asks
    // for 0 bytes, whose result would look like the end of the connection.
    char buffer[12 * 256];
    size_t have = 0;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waking every half second lets the loop check its time bound while no input arrives.
        if (poll(&p, 1, 500) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
        size_t used = 0;
        // TCP keeps no record boundaries. With 30 bytes in hand, two records are posted, used
        // becomes 24, and the last 6 bytes move to the front to be completed by the next read.
        for (; have - used >= sizeof(Record); used += sizeof(Record)) {
            Record r;
            std::memcpy(&r, buffer + used, sizeof r);
            switch (r.type) {
            case 1:
                // The last argument is a delay; CurrentTime is 0, so the event is posted without
                // one.
                XTestFakeKeyEvent(dpy, r.detail, r.down, CurrentTime);
                break;
            case 2:
                XTestFakeButtonEvent(dpy, r.detail, r.down, CurrentTime);
                break;
            case 3:
                XTestFakeRelativeMotionEvent(dpy, r.dx, r.dy, CurrentTime);
                break;
            // An unknown type is skipped, but its 12 bytes still count as used, so the stream
            // stays aligned.
            default:
                break;
            }
        }
        // Xlib buffers requests; one flush sends the whole batch from this read.
        XFlush(dpy);
        std::memmove(buffer, buffer + used, have - used);
        have -= used;
    }
    close(fd);
    return 0;
}

// The host must be a numeric IPv4 address, as names are not resolved. Returns 2 for a bad address,
// 1 without a connection or the X extension, 0 once forwarding has ended.
int send(Display* dpy, const char* host, int port, int seconds) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host, &addr.sin_addr) != 1)
        return usage();
    bool connected = false;
    // 100 tries with 50 ms between them give the receiver about 5 seconds to start listening.
    for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
        connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!connected)
            usleep(50000);
    }
    if (!connected) {
        std::perror("latency_relay: connect");
        return 1;
    }
    noDelay(fd);

    int opcode = 0;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error))
        return 1;
    int major = 2;
    int minor = 2;
    XIQueryVersion(dpy, &major, &minor);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    // Waits until the server has processed the selection, so input made after the FORWARDING line
    // is covered.
    XSync(dpy, False);
    std::printf("FORWARDING\n");
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    double carryX = 0;
    double carryY = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Xlib may already hold events it has read from the socket, so its queue is checked before
        // polling; a bare poll could sleep while they wait.
        if (XPending(dpy) == 0) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 500);
            continue;
        }
        XEvent e;
        XNextEvent(dpy, &e);
        // The event data exists only after XGetEventData succeeds, and must then be freed. When
        // this test fails there is nothing to free, so continue is correct.
        if (e.type != GenericEvent || e.xcookie.extension != opcode ||
            !XGetEventData(dpy, &e.xcookie))
            continue;
        const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
        Record r{};
        switch (e.xcookie.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            r = {1, static_cast<std::uint8_t>(e.xcookie.evtype == XI_RawKeyPress),
                 static_cast<std::uint16_t>(raw->detail), 0, 0};
            break;
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
            r = {2, static_cast<std::uint8_t>(e.xcookie.evtype == XI_RawButtonPress),
                 static_cast<std::uint16_t>(raw->detail), 0, 0};
            break;
        case XI_RawMotion: {
            double v[2] = {0, 0};
            // raw_values is packed: it holds entries only for valuators set in the mask. If just
            // valuator 1 is set, v[0] stays 0 and v[1] takes the first entry.
            const double* value = raw->raw_values;
            for (int i = 0; i < raw->valuators.mask_len * 8 && i < 2; ++i) {
                if (XIMaskIsSet(raw->valuators.mask, i))
                    v[i] = *value++;
            }
            carryX += v[0];
            carryY += v[1];
            // Only whole steps fit the record, so the fraction is carried over. Two moves of 0.6
            // send 0, then 1, and keep 0.2. Truncating toward zero treats negative moves alike.
            const double ix = std::trunc(carryX);
            const double iy = std::trunc(carryY);
            carryX -= ix;
            carryY -= iy;
            r = {3, 0, 0, static_cast<std::int32_t>(ix), static_cast<std::int32_t>(iy)};
            break;
        }
        default:
            break;
        }
        XFreeEventData(dpy, &e.xcookie);
        // Type 0 means no case above filled the record. A failed write ends the forwarding.
        if (r.type != 0 && !writeAll(fd, &r, sizeof r))
            break;
    }
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 600;
    int n = argc;
    // The option is recognised only as the last two arguments; taking them off n leaves the
    // positional count for the checks below.
    if (n >= 3 && std::string(argv[n - 2]) == "--seconds") {
        seconds = std::atoi(argv[n - 1]);
        n -= 2;
    }
    if (n < 4)
        return usage();
    const std::string mode = argv[1];
    Display* dpy = XOpenDisplay(argv[2]);
    if (!dpy) {
        std::fprintf(stderr, "latency_relay: cannot open display %s\n", argv[2]);
        return 1;
    }
    int rc = 2;
    if (mode == "recv" && n == 4)
        rc = receive(dpy, std::atoi(argv[3]), seconds);
    else if (mode == "send" && n == 5)
        rc = send(dpy, argv[3], std::atoi(argv[4]), seconds);
    else
        usage();
    XCloseDisplay(dpy);
    return rc;
}
