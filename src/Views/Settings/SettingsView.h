#pragma once

#include "Views/Settings/SettingsEntry.h"
#include "Views/Settings/SettingsOverlaySlot.h"
#include "Views/Settings/SettingsViewEnvironment.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <array>

class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace corvantile {

class CorvantileAppModel;
class OverlayStack;
class RetentionShortenConfirmOverlay;
class ToastView;

// The settings window's content: a scrolling column of cards (16 apart,
// inset 24 on every side), the toast at the top of the window and the
// stack of modal overlays above everything; neither of these scrolls with
// the column. Every control takes effect at once through the app model;
// the window has no save step.
//
// The view owns the column's fifteen slots (SettingsEntry) and the seven
// overlay slots (SettingsOverlaySlot); the cards put their widgets in
// (setEntry, overlays().setContent) and the view shows each slot while its
// condition holds. It also runs what belongs to the window as a whole: the
// toast following the model's message, the handlers of the retention
// confirmation, and the Accessibility alert each time it comes on screen
// while the process is not trusted. Main thread.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int columnSpacing = 16;
    static constexpr int columnInset = 24;

    // A modifier switch of the shortcut cards: the stored name ("Command"),
    // the title shown on this desktop ("Ctrl") and its flag in the stored
    // form of the shortcut it belongs to.
    struct ModifierOption {
        QString label;
        QString title;
        quint64 flag = 0;
    };
    // Command, Shift, Option, Control: masks of the global hot key.
    static const QList<ModifierOption>& modifierOptions();
    // The same four as event-style flags: the card-menu and group-switch keys.
    static const QList<ModifierOption>& groupSwitchModifierOptions();

    explicit SettingsView(CorvantileAppModel& model,
                          SettingsViewEnvironment environment = SettingsViewEnvironment(),
                          QWidget* parent = nullptr);
    ~SettingsView() override;

    CorvantileAppModel& model() const { return m_model; }
    const SettingsViewEnvironment& environment() const { return m_environment; }

    // --- The column ---
    // Puts `widget` into the entry's slot (a previous widget is deleted);
    // the slot owns it. Cards are built with settingsCard() and so span the
    // column.
    void setEntry(SettingsEntry entry, QWidget* widget);
    QWidget* entry(SettingsEntry entry) const;
    // Whether the entry is in the column now (it has a widget and its
    // condition holds).
    bool isEntryShown(SettingsEntry entry) const;
    QScrollArea* scrollArea() const { return m_scrollArea; }
    QWidget* column() const { return m_column; }

    // --- Above the column ---
    OverlayStack& overlays() const { return *m_overlays; }
    ToastView& toast() const { return *m_toast; }
    RetentionShortenConfirmOverlay& retentionOverlay() const { return *m_retentionOverlay; }

    // --- State shared by the cards ---
    // Read from the environment when the view is made; afterwards only the
    // Accessibility card's refresh changes it.
    bool accessibilityTrusted() const { return m_accessibilityTrusted; }
    void setAccessibilityTrusted(bool trusted);
    // The rendering switch's value: the user default when the view was made,
    // then what the switch set.
    bool gpuRendering() const { return m_gpuRendering; }
    void setGpuRendering(bool enabled) { m_gpuRendering = enabled; }

    // --- The retention confirmation's handlers ---
    // Clears the pending request, then applies its new level (which deletes
    // the counted items); nothing without a request.
    void confirmRetentionShorten();
    // Clears the pending request; the level stays.
    void cancelRetentionShorten();

    QSize sizeHint() const override { return {480, 700}; }

signals:
    void accessibilityTrustedChanged(bool trusted);
    // After each non-spontaneous show.
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static size_t indexOf(SettingsEntry entry) { return size_t(int(entry) - 1); }
    void buildColumn();
    void buildOwnCards();
    void bindModel();
    void refreshEntryVisibility();
    void refreshOverlays();
    bool entryCondition(SettingsEntry entry) const;
    void scheduleAccessibilityAlert();

    CorvantileAppModel& m_model;
    SettingsViewEnvironment m_environment;
    QScrollArea* m_scrollArea = nullptr;
    QScrollBar* m_indicator = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    std::array<QWidget*, settingsEntryCount> m_entrySlots{};
    std::array<QWidget*, settingsEntryCount> m_entries{};
    ToastView* m_toast = nullptr;
    OverlayStack* m_overlays = nullptr;
    RetentionShortenConfirmOverlay* m_retentionOverlay = nullptr;
    bool m_accessibilityTrusted = true;
    bool m_gpuRendering = true;
};

}  // namespace corvantile
