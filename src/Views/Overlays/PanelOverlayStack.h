#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <array>

class QWidget;

namespace corvantile {

class CorvantileAppModel;

// The rows of the panel's overlay stack, bottom to top. Each row is on
// screen exactly while its property of the app model holds.
enum class PanelOverlayRow {
    toast = 1,                   // toastMessage is set
    deleteConfirm = 2,           // pendingDeleteId is set
    clearTemporaryConfirm = 3,   // pendingClearTemporary
    clearTemporaryPassword = 4,  // pendingClearTemporaryNeedsPassword
    clearTemporaryProgress = 5,  // isClearingTemporary
    addGroupSheet = 6,           // showAddGroupSheet
    tempRevealPassword = 7,      // pendingTempRevealItem is set
    pastePassword = 8,           // pendingPasswordPasteItem is set
    deletePassword = 9,          // pendingPasswordDeleteItem is set
    editPassword = 10,           // pendingPasswordEditItem is set
    visibilityPassword = 11,     // pendingPasswordVisibilityItem is set
};

// Lays the toast and the modal overlays over an area of the panel (the
// history menu view), one slot per row, stacked in row order so that a later
// row lies above an earlier one. A slot covers the whole area and holds one
// content widget, which fills it; the content draws its own backdrop and
// card. The stack shows and hides the slots from the app model: each row
// follows the one notice of the value its condition reads, and a slot whose
// condition changed fades in or out (ease in and out, 0.2 s for the toast and
// 0.18 s for the others).
//
// The overlays' contents are installed by the views that draw them
// (setContent()); a slot without content lets clicks through. The toast's
// slot always lets clicks through. Main thread.
class PanelOverlayStack final : public QObject {
    Q_OBJECT

public:
    static constexpr int rowCount = 11;

    // Creates the slots as children of `area`, above its existing children.
    PanelOverlayStack(CorvantileAppModel& model, QWidget& area, QObject* parent = nullptr);

    // The slot of a row: a child of the area covering it.
    QWidget* slot(PanelOverlayRow row) const;
    // Puts `content` into the row's slot, filling it; a previous content is
    // deleted.
    void setContent(PanelOverlayRow row, QWidget* content);
    QWidget* content(PanelOverlayRow row) const;

    // Whether the row's condition held at the last refresh.
    bool isShown(PanelOverlayRow row) const;

    // The row's condition over the model's current state.
    static bool condition(const CorvantileAppModel& model, PanelOverlayRow row);
    // The model's notice of the value the row's condition reads.
    using Notice = void (CorvantileAppModel::*)();
    static Notice notice(PanelOverlayRow row);
    // The fade of the row in milliseconds (before the duration scale).
    static int fadeDurationMs(PanelOverlayRow row);

    // Re-reads every condition.
    void refresh();
    // Re-reads the row's condition; connected to its notice.
    void refreshRow(PanelOverlayRow row);

signals:
    void rowShownChanged(PanelOverlayRow row, bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static size_t indexOf(PanelOverlayRow row) { return size_t(int(row) - 1); }
    void layoutSlots();
    void raiseInOrder();
    void updateMouseTransparency(PanelOverlayRow row);

    CorvantileAppModel& m_model;
    QWidget& m_area;
    std::array<QWidget*, rowCount> m_slots{};
    std::array<QPointer<QWidget>, rowCount> m_contents{};
    std::array<bool, rowCount> m_shown{};
};

}  // namespace corvantile
