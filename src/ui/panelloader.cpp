#include "panelloader.h"

#include "panelmodule.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cstdio>

namespace tw {

PanelLoader::PanelLoader(QString modulePath, QObject& appState, QObject& scheme, QObject* parent)
    : QObject(parent), path_(std::move(modulePath)), state_(appState), scheme_(scheme) {}

// The module stays loaded: its code runs until the panel is gone, at the program's end.
PanelLoader::~PanelLoader() = default;

QString PanelLoader::modulePath(const QString& program) {
    if (QFileInfo(program).canonicalFilePath() ==
        QFileInfo(QStringLiteral(TW_BUILD_PROGRAM)).canonicalFilePath())
        return QStringLiteral(TW_BUILD_PANEL_MODULE);
    return QDir::cleanPath(QFileInfo(program).absolutePath() + u'/' +
                           QStringLiteral(TW_PANEL_MODULE_FROM_BINDIR));
}

Panel* PanelLoader::load() {
    if (panel_ || failed_)
        return panel_.get();
    QLibrary library(path_);
    const auto create =
        reinterpret_cast<PanelModuleCreate>(library.resolve(panelModuleCreateSymbol));
    if (!create) {
        failed_ = true;
        const QString text = tr("the panel cannot be loaded from %1: %2")
                                 .arg(QDir::toNativeSeparators(path_), library.errorString());
        std::fprintf(stderr, "twinhollow: %s\n", text.toUtf8().constData());
        return nullptr;
    }
    panel_.reset(create(PanelModuleServices{
        &state_,
        &scheme_,
        [this](bool open) { Q_EMIT openChanged(open); },
        [this] { Q_EMIT quitRequested(); },
    }));
    panel_->setShortcuts(shortcuts_);
    return panel_.get();
}

void PanelLoader::toggle(const QRect& anchor) {
    if (Panel* panel = load())
        panel->toggle(anchor);
}

void PanelLoader::open(const QRect& anchor) {
    if (Panel* panel = load())
        panel->open(anchor);
}

void PanelLoader::openWindow() {
    if (Panel* panel = load())
        panel->openWindow();
}

bool PanelLoader::isOpen() const {
    return panel_ && panel_->isOpen();
}

void PanelLoader::close() {
    if (panel_)
        panel_->close();
}

void PanelLoader::setShortcuts(QObject* shortcuts) {
    shortcuts_ = shortcuts;
    if (panel_)
        panel_->setShortcuts(shortcuts);
}

} // namespace tw
