#pragma once

#include "Models/ClipboardItem.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace corvantile {

class CorvantileAppModel;

// One choosable line of a card menu.
struct CardMenuAction {
    QString title;
    // A symbol of SymbolIcon shown beside the title; none: the title alone.
    std::optional<QString> systemImage;
    bool destructive = false;
    // The current choice (only the visibility choices ever are).
    bool checked = false;
    bool enabled = true;
    // Runs on the main thread when the line is chosen.
    std::function<void()> handler;
};

struct CardMenuEntry;

struct CardMenuSubmenu {
    QString title;
    std::vector<CardMenuEntry> entries;
};

struct CardMenuSeparator {};

// An action, a titled submenu or a separator.
struct CardMenuEntry {
    std::variant<CardMenuAction, CardMenuSubmenu, CardMenuSeparator> value;
};

// The card menu as data: which lines a card offers, in which order, with
// which state, and what each does. Drawn by CardContextMenuPresenter, for
// the card's right click and for the card-menu chord alike.
class CardMenuSpec {
public:
    CardMenuSpec() = delete;

    static constexpr int listAnimationMs = 350;

    // A fresh menu for `item`. Building writes nothing; each handler reads
    // the model's state (password, account) when it runs. `localRevealed`:
    // the caller shows the hidden content itself (the card's own reveal);
    // `onTempRevealSemiPrivate` reveals a semi-private card without asking.
    // Main thread.
    static std::vector<CardMenuEntry> build(const ClipboardItem& item, CorvantileAppModel& model,
                                            bool localRevealed,
                                            std::function<void()> onTempRevealSemiPrivate);
};

}  // namespace corvantile
