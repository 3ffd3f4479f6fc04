#pragma once

#include "Models/ClipboardItem.h"

#include <QWidget>

#include <functional>

namespace corvantile {

class CorvantileAppModel;

// The views the status bar's windows host, each made by a factory so that
// the full views replace the stand-ins without touching the windows. A
// factory left empty keeps the stand-in. The windows own what a factory
// returns.
struct StatusBarViewFactories {
    // What the panel's root gets: moving the selection and copying the
    // selected card, each holding the controller weakly.
    struct PanelCallbacks {
        std::function<void()> onLeftArrow;
        std::function<void()> onRightArrow;
        std::function<void()> onReturn;
    };

    // The panel's root (the sheet with header, strip, footer and overlays).
    // None: PanelContentView, with HistoryPopoverHeaderView as its header.
    std::function<QWidget*(CorvantileAppModel& model, PanelCallbacks callbacks)> panelContent;
    // The editor window's content for a new text or the pending edit.
    // None: TextEditorPanelView.
    std::function<QWidget*(CorvantileAppModel& model)> editorContent;
    // The settings window's content. Stand-in: an empty view.
    std::function<QWidget*(CorvantileAppModel& model)> settingsContent;
    // Opens `item`'s card menu at its card inside `host` (the panel's root)
    // for the card-menu chord. None: CardContextMenuPresenter's menu.
    std::function<void(CorvantileAppModel& model, const ClipboardItem& item, QWidget* host)>
        cardMenu;
};

}  // namespace corvantile
