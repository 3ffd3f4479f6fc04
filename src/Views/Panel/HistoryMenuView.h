#pragma once

#include "Views/Overlays/OverlayStack.h"
#include "Views/Overlays/PanelOverlayRow.h"
#include "Views/Panel/AccessibilityBannerView.h"
#include "Views/Panel/PanelViewEnvironment.h"

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;
class QVBoxLayout;

namespace corvantile {

class AddGroupSheetContainer;
class ClipboardHistoryListView;
class CorvantileAppModel;
class HistoryEmptyStateView;
class HistoryFooterStripView;
class HistoryNoticeBannerView;
class PasswordOverlay;
class ToastView;

// Everything inside the bottom sheet: a column of the header, the permission
// banner while the permission is missing, the notice of copies that were not
// saved while they are not, the card strip or the empty state (which also
// says when the history cannot be read), and the footer; above it the toast and the modal overlays.
// It keeps one flag of its own (whether the permission is known to be granted), shows what the app
// model and the history store publish, copies the frames of cards and tabs into the app model, and
// asks the host for the settings window and the editor through the model's callbacks.
//
// Extension points for the later views:
//  - setHeaderView(): the header row (icon, tabs, search, buttons);
//  - overlays().setContent(row, widget): the overlays' contents (the
//    confirmations and password prompts are installed here);
//    addGroupSheetContainer().setSheet(widget): the new-group sheet;
//  - reportGroupTabFrames(): the tab bar's frames, by group id;
//  - listView(): the strip, with its card factory; the history's own cards
//    open their menu through CardContextMenuPresenter.
class HistoryMenuView final : public QWidget {
    Q_OBJECT

public:
    HistoryMenuView(CorvantileAppModel& model, bool accessibilityGranted,
                    PanelViewEnvironment environment = {}, QWidget* parent = nullptr);
    ~HistoryMenuView() override;

    bool accessibilityGranted() const { return m_accessibilityGranted; }

    void setHeaderView(QWidget* header);
    QWidget* headerView() const { return m_header; }

    OverlayStack& overlays() const { return *m_overlays; }
    AddGroupSheetContainer& addGroupSheetContainer() const { return *m_addGroupSheet; }
    ToastView& toastView() const { return *m_toast; }
    // The privacy-password prompt of a row; null for other rows.
    PasswordOverlay* passwordOverlay(PanelOverlayRow row) const;
    ClipboardHistoryListView& listView() const { return *m_list; }
    HistoryEmptyStateView& emptyStateView() const { return *m_emptyState; }
    HistoryFooterStripView& footerView() const { return *m_footer; }
    // The notice of copies that were not saved; hidden while they are.
    HistoryNoticeBannerView& captureNoticeView() const { return *m_captureNotice; }
    // Null once the permission was seen granted.
    AccessibilityBannerView* bannerView() const { return m_banner; }
    // Whether the strip (not the empty state) is the content now.
    bool showsCardStrip() const;
    // Whether the permission check is waiting for its next turn.
    bool isPollingPermission() const { return m_pollTimer.has_value(); }

public slots:
    // The tab bar's frames in the window, by group id; replaces the model's.
    void reportGroupTabFrames(const QHash<QString, QRectF>& frames);

private:
    // The confirmations, the clearing progress and the password prompts.
    void installConfirmations();
    void updateContent();
    void updateCaptureNotice();
    void updateToast();
    void openEditor();
    void startPermissionPoll();
    void stopPermissionPoll();
    void checkPermission();

    CorvantileAppModel& m_model;
    PanelViewEnvironment m_environment;
    bool m_accessibilityGranted;

    QVBoxLayout* m_column = nullptr;
    QWidget* m_headerSlot = nullptr;
    QPointer<QWidget> m_header;
    QPointer<AccessibilityBannerView> m_banner;
    HistoryNoticeBannerView* m_captureNotice = nullptr;
    QStackedLayout* m_content = nullptr;
    ClipboardHistoryListView* m_list = nullptr;
    HistoryEmptyStateView* m_emptyState = nullptr;
    HistoryFooterStripView* m_footer = nullptr;
    std::unique_ptr<OverlayStack> m_overlays;
    ToastView* m_toast = nullptr;
    AddGroupSheetContainer* m_addGroupSheet = nullptr;

    std::optional<Clock::TimerId> m_pollTimer;
};

}  // namespace corvantile
