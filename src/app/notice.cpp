#include "notice.h"

namespace tw {

void Notice::set(const std::optional<QString>& text) {
    if (text_ == text)
        return;
    text_ = text;
    Q_EMIT changed();
}

void Notice::clearIfStartsWith(const QString& prefix) {
    if (text_ && text_->startsWith(prefix))
        set(std::nullopt);
}

} // namespace tw
