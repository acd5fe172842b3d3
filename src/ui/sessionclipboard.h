#pragma once

#include "app/clipboard.h"
#include "input/eventservices.h"

#include <QProcessEnvironment>

#include <memory>

class QClipboard;

namespace tw::SessionClipboard {

// The clipboard of the session the program runs in. On X11, Qt's. In a Wayland session Qt's
// clipboard is ours only while a window of ours has the focus, which a tray program has not
// when control changes hands: the compositor's data-control serves there (wlroots). Without
// it, `focused` serves when given: a clipboard that works while a surface of the program has
// the focus (the capture surface while driving). None where neither is possible.
std::unique_ptr<Clipboard> open(const QProcessEnvironment& environment, QClipboard& qt,
                                std::unique_ptr<Clipboard> focused = {});

// The clipboard through the capture window of these event services, where they are the
// compositor's own and it has a data device; none otherwise.
std::unique_ptr<Clipboard> focused(EventServices& events);

} // namespace tw::SessionClipboard
