#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <type_traits>
#include <vector>

class QWidget;

namespace corvantile {

// A row of an overlay stack, counted from 1 at the bottom. Each window
// names its rows with an enum of its own (PanelOverlayRow,
// SettingsOverlaySlot), whose values convert to this.
class OverlayRowIndex {
public:
    template <typename Row>
    requires std::is_enum_v<Row>
    constexpr OverlayRowIndex(Row row) : m_value(int(row)) {}
    constexpr explicit OverlayRowIndex(int value) : m_value(value) {}

    constexpr int value() const { return m_value; }

private:
    int m_value;
};

// Lays a window's modal overlays (and the panel's toast) over an area, one
// slot per row, stacked in row order so that a later row lies above an
// earlier one and every row above the area's other children. A slot covers
// the whole area and holds one content widget, which fills it and draws its
// own backdrop. The owner decides when a row shows (setShown); the slot then
// fades in or out with its row's duration, ease in and out. A slot that is
// hidden or holds no content lets clicks through, and so does a row made to
// pass clicks (a toast only paints). Main thread.
class OverlayStack final : public QObject {
    Q_OBJECT

public:
    struct Row {
        int fadeMs = 180;
        bool passesClicks = false;
    };

    // Creates one slot per row as children of `area`, above its existing
    // children; slot n is named `slotName` followed by n.
    OverlayStack(QWidget& area, const QString& slotName, std::vector<Row> rows,
                 QObject* parent = nullptr);

    int rowCount() const { return int(m_rows.size()); }

    // The slot of a row: a child of the area covering it.
    QWidget* slot(OverlayRowIndex row) const;
    // Puts `content` into the row's slot, filling it; a previous content is
    // deleted. The slot owns the content.
    void setContent(OverlayRowIndex row, QWidget* content);
    QWidget* content(OverlayRowIndex row) const;

    // Shows or hides the row (fading); nothing when it already is so.
    void setShown(OverlayRowIndex row, bool shown);
    bool isShown(OverlayRowIndex row) const;
    // The row's fade in milliseconds (before the duration scale).
    int fadeDurationMs(OverlayRowIndex row) const;

    // Puts the slots back above every other child of the area, in row
    // order; for children added to the area after the stack.
    void raiseAll();

signals:
    void shownChanged(int row, bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        Row row;
        QWidget* widget = nullptr;
        QPointer<QWidget> content;
        bool shown = false;
    };

    const Slot& at(OverlayRowIndex row) const;
    Slot& at(OverlayRowIndex row);
    void layoutSlots();
    void updateMouseTransparency(Slot& slot);

    QWidget& m_area;
    std::vector<Slot> m_rows;
};

}  // namespace corvantile
