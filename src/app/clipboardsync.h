#pragma once

#include "clipboard.h"

#include "core/message.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tw {

// Carries the clipboard across with control: when the user's input leaves this machine,
// offer() offers what it holds; the other side fetches it piece by piece and takes it as its
// own. The receiver asks for each piece, so at most a few pieces are ever on the way and
// input frames never wait behind a large clipboard.
class ClipboardSync : public QObject {
    Q_OBJECT

  public:
    using Selection = msg::ClipboardSelection;

    struct Limits {
        // All types of one offer together.
        std::uint32_t maxBytes = 16 * 1024 * 1024;
        // Bytes of one piece; its frame (Base64 and JSON) stays far below the frame limit.
        std::uint32_t chunkBytes = 64 * 1024;
        // Pieces the receiver asks for before the first arrives.
        int fetchAhead = 2;
        // A piece waits while more than this is queued on the connection.
        std::uint64_t maxBacklog = 64 * 1024;
        // Offers up to this size are fetched at once; larger ones only when a program pastes,
        // where the desktop can hold the paste while the bytes come.
        std::uint32_t eagerBytes = 256 * 1024;
    };

    // Types that travel: UTF-8 text, HTML (with its text beside it) and PNG images.
    static inline const QString typeText = QStringLiteral("text/plain");
    static inline const QString typeHtml = QStringLiteral("text/html");
    static inline const QString typePng = QStringLiteral("image/png");

    static inline const QString noticeTooLarge = QStringLiteral(QT_TRANSLATE_NOOP(
        "tw::ClipboardSync", "The clipboard is too large to share (16 MB at most)."));
    static inline const QString noticeUnknownType = QStringLiteral(QT_TRANSLATE_NOOP(
        "tw::ClipboardSync", "The clipboard holds a type that cannot be shared."));

    // send: true when the message went out (the link drops what the peer cannot take).
    // backlog: bytes queued on the current connection.
    ClipboardSync(Clipboard& clipboard, std::function<bool(const Message&)> send,
                  std::function<std::uint64_t()> backlog, Limits limits, QObject* parent = nullptr);
    ClipboardSync(Clipboard& clipboard, std::function<bool(const Message&)> send,
                  std::function<std::uint64_t()> backlog, QObject* parent = nullptr);

    bool sharing() const { return sharing_; }
    // Off: nothing is offered, and offers that arrive are let go without an answer.
    void setSharing(bool on);
    bool primary() const { return primary_; }
    void setPrimary(bool on) { primary_ = on; }

    // The user's input leaves this machine: offer what its selections hold.
    void offer();
    // The clipboard cases; any other message is ignored.
    void handle(const Message& message);
    // The connection went: every transfer in either direction is dropped.
    void reset();

    // Whether the bytes of one item are marked as not to be shared (password managers).
    static bool isSecret(Clipboard& clipboard, Selection selection, const QStringList& types);

  Q_SIGNALS:
    // Why an offer of this machine was not taken; for its user.
    void offerRefused(const QString& text);

  private:
    struct Outgoing {
        std::uint32_t serial = 0;
        Clipboard::Content content;
        // Next piece: the index of its type in content, and its offset there.
        std::size_t type = 0;
        std::uint32_t offset = 0;
        int fetches = 0; // pieces asked for and not yet sent
    };
    struct Incoming {
        std::uint32_t serial = 0;
        std::map<QString, std::uint32_t> sizes;
        Clipboard::Content content;
        // The selection is already ours with these types; the bytes go to supply().
        bool promised = false;
    };

    void offerSelection(Selection selection);
    void received(const msg::ClipboardOffer& offer);
    void fetched(const msg::ClipboardFetch& fetch);
    void received(const msg::ClipboardChunk& chunk);
    void refused(const msg::ClipboardRefuse& refuse);
    void fetch(Selection selection, std::uint32_t serial);
    void pump(Selection selection);
    void schedulePump(Selection selection);
    bool complete(const Incoming& incoming) const;
    void finishIfComplete(Selection selection);
    bool takes(Selection selection) const;

    Clipboard& clipboard_;
    const std::function<bool(const Message&)> send_;
    const std::function<std::uint64_t()> backlog_;
    const Limits limits_;
    bool sharing_ = true;
    bool primary_ = false;
    std::uint32_t nextSerial_ = 1;
    std::map<Selection, Outgoing> outgoing_;
    std::map<Selection, Incoming> incoming_;
    std::map<Selection, bool> pumpScheduled_;
};

} // namespace tw
