#pragma once

#include "Views/Overlays/OverlayCard.h"

namespace corvantile {

// The frame of the new-group sheet (row 6 of the overlay stack): the
// overlays' card (OverlayCard) with its 0.45 backdrop, the window colour at
// 0.97 and a white 0.12 hairline. The sheet itself is put in with
// setSheet(); the card takes the sheet's preferred size.
class AddGroupSheetContainer final : public OverlayCard {
    Q_OBJECT

public:
    explicit AddGroupSheetContainer(QWidget* parent = nullptr) : OverlayCard(parent) {}

    // Takes `sheet` as the card's content; a previous sheet is deleted.
    void setSheet(QWidget* sheet) { setContent(sheet); }
    QWidget* sheet() const { return content(); }
};

}  // namespace corvantile
