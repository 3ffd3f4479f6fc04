#pragma once

#include "Views/Settings/SettingsOverlaySlot.h"

#include <QObject>
#include <QPointer>

#include <array>

class QWidget;

namespace corvantile {

// The seven full-window slots over an area (the settings view). The view
// decides from the app model when each slot shows (setShown); the card that
// draws an overlay puts its widget in (setContent), which then fills the
// slot and draws its own backdrop. A slot fades in and out over 0.18 s; a
// slot that is hidden or empty lets clicks through to what lies beneath.
// Main thread.
class SettingsOverlayStack final : public QObject {
    Q_OBJECT

public:
    static constexpr int slotCount = 7;
    static constexpr int fadeMs = 180;

    // Creates the slots as children of `area`, above its existing children.
    explicit SettingsOverlayStack(QWidget& area, QObject* parent = nullptr);

    // The slot widget of a row: a child of the area covering it.
    QWidget* slot(SettingsOverlaySlot slot) const;
    // Puts `content` into the slot, filling it; a previous content is
    // deleted. The slot owns the content.
    void setContent(SettingsOverlaySlot slot, QWidget* content);
    QWidget* content(SettingsOverlaySlot slot) const;
    // Shows or hides the slot (fading); nothing when it already is so.
    void setShown(SettingsOverlaySlot slot, bool shown);
    bool isShown(SettingsOverlaySlot slot) const;

    // Keeps the slots above every other child of the area (the toast
    // included); call after adding children to the area.
    void raiseAll();

signals:
    void shownChanged(SettingsOverlaySlot slot, bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static size_t indexOf(SettingsOverlaySlot slot) { return size_t(int(slot) - 1); }
    void layoutSlots();

    QWidget& m_area;
    std::array<QWidget*, slotCount> m_slots{};
    std::array<QPointer<QWidget>, slotCount> m_contents{};
    std::array<bool, slotCount> m_shown{};
};

}  // namespace corvantile
