#include "clipboardsync.h"

#include "core/logging.h"
#include "translated.h"

#include <QPointer>
#include <QTimer>

#include <array>
#include <iterator>
#include <utility>

namespace tw {

namespace {

bool known(const QString& type) {
    return type == ClipboardSync::typeText || type == ClipboardSync::typeHtml ||
           type == ClipboardSync::typePng;
}

// Marks that password managers put beside a secret (KDE's hint, and the pasteboard and
// Windows marks that cross-platform managers set on every desktop).
constexpr std::array<const char*, 3> concealedTypes = {
    "application/x-nspasteboard-concealed-type",
    "org.nspasteboard.ConcealedType",
    "ExcludeClipboardContentFromMonitorProcessing",
};

} // namespace

ClipboardSync::ClipboardSync(Clipboard& clipboard, std::function<bool(const Message&)> send,
                             std::function<std::uint64_t()> backlog, Limits limits, QObject* parent)
    : QObject(parent), clipboard_(clipboard), send_(std::move(send)), backlog_(std::move(backlog)),
      limits_(limits) {}

ClipboardSync::ClipboardSync(Clipboard& clipboard, std::function<bool(const Message&)> send,
                             std::function<std::uint64_t()> backlog, QObject* parent)
    : ClipboardSync(clipboard, std::move(send), std::move(backlog), Limits{}, parent) {}

void ClipboardSync::setSharing(bool on) {
    sharing_ = on;
    if (!on)
        reset();
}

bool ClipboardSync::takes(Selection selection) const {
    switch (selection) {
    case Selection::clipboard:
        return sharing_;
    case Selection::primary:
        return sharing_ && primary_;
    }
    return false;
}

bool ClipboardSync::isSecret(Clipboard& clipboard, Selection selection, const QStringList& types) {
    for (const char* concealed : concealedTypes) {
        if (types.contains(QLatin1String(concealed)))
            return true;
    }
    const QString hint = QStringLiteral("x-kde-passwordManagerHint");
    return types.contains(hint) && clipboard.data(selection, hint).trimmed() == "secret";
}

void ClipboardSync::offer() {
    if (!clipboard_.available())
        return;
    for (Selection selection : {Selection::clipboard, Selection::primary}) {
        if (takes(selection))
            offerSelection(selection);
    }
}

void ClipboardSync::offerSelection(Selection selection) {
    // A selection taken from the peer is not offered back: the peer has it, and its bytes
    // may not be here yet.
    if (clipboard_.promised(selection))
        return;
    const QStringList types = clipboard_.types(selection);
    if (types.isEmpty() || isSecret(clipboard_, selection, types))
        return;
    // Only the clipboard tells its user; the primary selection changes with every selection
    // of text, and nobody asked for it.
    const bool tell = selection == Selection::clipboard;
    Clipboard::Content content;
    std::uint64_t total = 0;
    for (const QString& type : types) {
        if (!known(type))
            continue;
        QByteArray bytes = clipboard_.data(selection, type);
        total += static_cast<std::uint64_t>(bytes.size());
        content.emplace(type, std::move(bytes));
    }
    if (content.empty()) {
        if (tell)
            Q_EMIT offerRefused(translated("tw::ClipboardSync", noticeUnknownType));
        return;
    }
    if (total > limits_.maxBytes) {
        if (tell)
            Q_EMIT offerRefused(translated("tw::ClipboardSync", noticeTooLarge));
        return;
    }
    msg::ClipboardOffer message{nextSerial_++, selection, {}};
    for (const auto& [type, bytes] : content)
        message.types.emplace(type, static_cast<std::uint32_t>(bytes.size()));
    if (!send_(message))
        return;
    outgoing_.insert_or_assign(selection, Outgoing{message.serial, std::move(content), 0, 0, 0});
}

void ClipboardSync::handle(const Message& message) {
    if (const auto* offer = std::get_if<msg::ClipboardOffer>(&message))
        received(*offer);
    else if (const auto* fetch = std::get_if<msg::ClipboardFetch>(&message))
        fetched(*fetch);
    else if (const auto* chunk = std::get_if<msg::ClipboardChunk>(&message))
        received(*chunk);
    else if (const auto* refuse = std::get_if<msg::ClipboardRefuse>(&message))
        refused(*refuse);
}

void ClipboardSync::reset() {
    outgoing_.clear();
    // The peer has forgotten its offers: pastes of a promised selection get nothing.
    for (const auto& [selection, incoming] : std::exchange(incoming_, {})) {
        if (incoming.promised)
            clipboard_.supply(selection, std::nullopt);
    }
}

void ClipboardSync::received(const msg::ClipboardOffer& offer) {
    // A newer offer for the same selection replaces any transfer still under way.
    incoming_.erase(offer.selection);
    if (!takes(offer.selection) || !clipboard_.available())
        return;
    std::uint64_t total = 0;
    for (const auto& [type, size] : offer.types) {
        if (!known(type)) {
            send_(msg::ClipboardRefuse{offer.serial, msg::ClipboardRefusal::unknownType});
            return;
        }
        total += size;
    }
    if (offer.types.empty()) {
        send_(msg::ClipboardRefuse{offer.serial, msg::ClipboardRefusal::unknownType});
        return;
    }
    if (total > limits_.maxBytes) {
        send_(msg::ClipboardRefuse{offer.serial, msg::ClipboardRefusal::tooLarge});
        return;
    }
    Incoming incoming{offer.serial, offer.types, {}, false};
    for (const auto& [type, size] : offer.types)
        incoming.content.emplace(type, QByteArray());
    const Selection selection = offer.selection;
    const std::uint32_t serial = offer.serial;
    if (total > limits_.eagerBytes) {
        QStringList types;
        for (const auto& [type, size] : offer.types)
            types.append(type);
        // The desktop keeps the promise after this object has gone (at exit).
        incoming.promised = clipboard_.promise(
            selection, types, [self = QPointer<ClipboardSync>(this), selection, serial] {
                if (self)
                    self->fetch(selection, serial);
            });
    }
    const bool promised = incoming.promised;
    incoming_.insert_or_assign(selection, std::move(incoming));
    if (promised)
        qCInfo(lcClipboard) << "the other computer's clipboard of" << total
                            << "bytes is held for the paste";
    else
        fetch(selection, serial);
}

void ClipboardSync::fetch(Selection selection, std::uint32_t serial) {
    const auto it = incoming_.find(selection);
    if (it == incoming_.end() || it->second.serial != serial) {
        // The offer is gone (the link dropped, or a later offer was not taken): the paste
        // gets nothing.
        clipboard_.supply(selection, std::nullopt);
        return;
    }
    std::uint64_t total = 0;
    for (auto& [type, bytes] : it->second.content) {
        bytes.reserve(static_cast<qsizetype>(it->second.sizes.at(type)));
        total += it->second.sizes.at(type);
    }
    if (it->second.promised)
        qCInfo(lcClipboard) << "a program pastes: fetching" << total << "bytes";
    if (complete(it->second)) {
        finishIfComplete(selection);
        return;
    }
    for (int i = 0; i < limits_.fetchAhead; ++i)
        send_(msg::ClipboardFetch{serial});
}

void ClipboardSync::fetched(const msg::ClipboardFetch& fetch) {
    for (auto& [selection, outgoing] : outgoing_) {
        if (outgoing.serial == fetch.serial) {
            ++outgoing.fetches;
            pump(selection);
            return;
        }
    }
}

void ClipboardSync::pump(Selection selection) {
    const auto it = outgoing_.find(selection);
    if (it == outgoing_.end())
        return;
    Outgoing& outgoing = it->second;
    if (outgoing.fetches == 0)
        return;
    // Input frames go first: a piece waits until what is queued has left.
    if (backlog_ && backlog_() > limits_.maxBacklog) {
        schedulePump(selection);
        return;
    }
    while (outgoing.type < outgoing.content.size()) {
        const auto& [type, bytes] =
            *std::next(outgoing.content.begin(), static_cast<std::ptrdiff_t>(outgoing.type));
        if (outgoing.offset >= static_cast<std::uint64_t>(bytes.size())) {
            ++outgoing.type;
            outgoing.offset = 0;
            continue;
        }
        const qsizetype length =
            std::min<qsizetype>(limits_.chunkBytes, bytes.size() - outgoing.offset);
        msg::ClipboardChunk chunk{outgoing.serial, type, outgoing.offset,
                                  bytes.mid(outgoing.offset, length)};
        outgoing.offset += static_cast<std::uint32_t>(length);
        --outgoing.fetches;
        const bool last = outgoing.type + 1 == outgoing.content.size() &&
                          outgoing.offset >= static_cast<std::uint64_t>(bytes.size());
        send_(chunk);
        if (last)
            outgoing_.erase(it);
        // One piece per turn of the event loop, so that input is read in between.
        else if (outgoing.fetches > 0)
            schedulePump(selection);
        return;
    }
    outgoing_.erase(it);
}

void ClipboardSync::schedulePump(Selection selection) {
    bool& scheduled = pumpScheduled_[selection];
    if (scheduled)
        return;
    scheduled = true;
    QTimer::singleShot(0, this, [this, selection] {
        pumpScheduled_[selection] = false;
        pump(selection);
    });
}

void ClipboardSync::received(const msg::ClipboardChunk& chunk) {
    for (auto& [selection, incoming] : incoming_) {
        if (incoming.serial != chunk.serial)
            continue;
        const auto size = incoming.sizes.find(chunk.type);
        QByteArray* bytes = nullptr;
        if (size != incoming.sizes.end())
            bytes = &incoming.content.at(chunk.type);
        // Pieces come in order and within the offered sizes; anything else ends the transfer.
        if (!bytes || chunk.data.isEmpty() ||
            chunk.offset != static_cast<std::uint64_t>(bytes->size()) ||
            std::uint64_t{chunk.offset} + static_cast<std::uint64_t>(chunk.data.size()) >
                size->second) {
            const bool promised = incoming.promised;
            const Selection dropped = selection;
            incoming_.erase(dropped);
            if (promised)
                clipboard_.supply(dropped, std::nullopt);
            return;
        }
        bytes->append(chunk.data);
        if (complete(incoming)) {
            finishIfComplete(selection);
            return;
        }
        send_(msg::ClipboardFetch{chunk.serial});
        return;
    }
}

bool ClipboardSync::complete(const Incoming& incoming) const {
    for (const auto& [type, size] : incoming.sizes) {
        if (static_cast<std::uint64_t>(incoming.content.at(type).size()) != size)
            return false;
    }
    return true;
}

void ClipboardSync::finishIfComplete(Selection selection) {
    const auto it = incoming_.find(selection);
    if (it == incoming_.end() || !complete(it->second))
        return;
    Clipboard::Content content = std::move(it->second.content);
    const bool promised = it->second.promised;
    incoming_.erase(it);
    if (promised)
        clipboard_.supply(selection, content);
    else
        clipboard_.set(selection, content);
}

void ClipboardSync::refused(const msg::ClipboardRefuse& refuse) {
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
        if (it->second.serial != refuse.serial)
            continue;
        const bool tell = it->first == Selection::clipboard;
        outgoing_.erase(it);
        if (!tell)
            return;
        switch (refuse.reason) {
        case msg::ClipboardRefusal::tooLarge:
            Q_EMIT offerRefused(translated("tw::ClipboardSync", noticeTooLarge));
            return;
        case msg::ClipboardRefusal::unknownType:
            Q_EMIT offerRefused(translated("tw::ClipboardSync", noticeUnknownType));
            return;
        }
        return;
    }
}

} // namespace tw
