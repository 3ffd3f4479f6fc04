#pragma once

#include <QPointer>
#include <QWidget>

namespace corvantile {

// The frame of the new-group sheet (row 6 of the overlay stack): a black
// backdrop at 0.45 over the whole area, which takes clicks without acting on
// them, and, centred on it, a card in the window colour at 0.97 with
// 14-pixel continuous corners, a white 0.12 hairline inside its edge and a
// deep shadow (black 0.4, blur 24, 8 pixels down). The sheet itself is put
// in with setSheet(); the card takes the sheet's preferred size.
class AddGroupSheetContainer final : public QWidget {
    Q_OBJECT

public:
    explicit AddGroupSheetContainer(QWidget* parent = nullptr);

    // Takes `sheet` as the card's content; a previous sheet is deleted.
    void setSheet(QWidget* sheet);
    QWidget* sheet() const { return m_sheet; }
    // The card's frame in this view (empty without a sheet).
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeSheet();

    QPointer<QWidget> m_sheet;
};

}  // namespace corvantile
