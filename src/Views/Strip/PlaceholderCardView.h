#pragma once

#include "Views/Strip/StripCard.h"

namespace corvantile {

// The strip's stand-in card until a real card view is supplied: a rounded
// square (corner radius 12) on the control colour with the card border, the
// item's title and metadata, an accent ring while selected and the Ctrl
// number badge.
class PlaceholderCardView final : public StripCard {
    Q_OBJECT

public:
    explicit PlaceholderCardView(QWidget* parent = nullptr);

    static CardFactory factory();

protected:
    void paintCard(QPainter& painter) override;
};

}  // namespace corvantile
