#pragma once

#include "Models/ClipboardItem.h"

#include <QPoint>

#include <functional>

namespace corvantile {

// Opens a card's context menu. The card only hands over what the menu needs
// from it; building and drawing the menu belong to the renderer.
class CardMenuPresenting {
public:
    struct Request {
        ClipboardItem item;
        // The card's own reveal is running.
        bool isTemporarilyRevealed = false;
        // Starts (or restarts) the card's own reveal; safe to call after the
        // card is gone.
        std::function<void()> revealTemporarily;
        QPoint globalPosition;
    };

    virtual ~CardMenuPresenting() = default;
    virtual void presentCardMenu(const Request& request) = 0;
};

}  // namespace corvantile
