/*
 * Builds the panel as a column: a header slot, an accessibility banner, a capture notice, a stack
 * switching between the card list and the empty state, and the footer, with an overlay stack above
 * them. The connections keep these parts in step with the app model and its store. updateContent
 * picks the stack page from the read problem, the visible items and the search state.
 * updateCaptureNotice and updateToast mirror the capture problem and the toast message. While the
 * banner is on screen, a poll through the environment's clock asks isProcessTrusted every two
 * seconds, and the first yes removes the banner for the rest of the view's life.
 */
#include "Views/Panel/HistoryMenuView.h"

#include "AppModel/CorvantileAppModel.h"
#include "Platform/AccessibilityTrust.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Card/CardContextMenuPresenter.h"
#include "Views/Card/ClipboardHistoryCardView.h"
#include "Views/Overlays/AddGroupSheetContainer.h"
#include "Views/Overlays/ClearTemporaryConfirmOverlay.h"
#include "Views/Overlays/ClearTemporaryProgressOverlay.h"
#include "Views/Overlays/DeleteConfirmOverlay.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Overlays/PanelOverlayRow.h"
#include "Views/Overlays/PasswordOverlay.h"
#include "Views/Overlays/PasswordPromptTable.h"
#include "Views/Overlays/ToastView.h"
#include "Views/Panel/AccessibilityBannerView.h"
#include "Views/Panel/HistoryEmptyStateView.h"
#include "Views/Panel/HistoryFooterStripView.h"
#include "Views/Panel/HistoryNoticeBannerView.h"
#include "Views/Strip/CardListContentView.h"
#include "Views/Strip/ClipboardHistoryListView.h"
#include "Views/Style/HistoryMenuStyle.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace corvantile {

namespace {
// Delay between permission checks while the banner is on screen.
constexpr qint64 kPermissionPollMs = 2000;
}

HistoryMenuView::HistoryMenuView(CorvantileAppModel& model, bool accessibilityGranted,
                                 PanelViewEnvironment environment, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_environment(std::move(environment)),
      m_accessibilityGranted(accessibilityGranted) {
    // An empty check is filled with the platform's, so checkPermission can call it without
    // testing.
    if (!m_environment.isProcessTrusted)
        m_environment.isProcessTrusted = [] { return AccessibilityTrust::isProcessTrusted(); };
    setFocusPolicy(Qt::NoFocus);

    const int padding = int(HistoryMenuStyle::outerPadding);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(padding, padding, padding, padding);
    m_column->setSpacing(int(HistoryMenuStyle::sectionSpacing));

    m_headerSlot = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(m_headerSlot);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    // Hidden until setHeaderView gives it a header, so an empty slot takes no room in the column.
    m_headerSlot->hide();
    m_column->addWidget(m_headerSlot);

    // The banner exists only if permission was missing at construction; afterwards a null m_banner
    // means no banner.
    if (!m_accessibilityGranted) {
        // A weak pointer, so a click after the model is gone does nothing.
        QPointer<CorvantileAppModel> weakModel(&model);
        m_banner = new AccessibilityBannerView(
            [weakModel] {
                if (weakModel && weakModel->requestOpenSettings) weakModel->requestOpenSettings();
            },
            this);
        // The poll runs only while the banner is on screen.
        connect(m_banner, &AccessibilityBannerView::appeared, this,
                &HistoryMenuView::startPermissionPoll);
        connect(m_banner, &AccessibilityBannerView::disappeared, this,
                &HistoryMenuView::stopPermissionPoll);
        m_column->addWidget(m_banner);
    }

    m_captureNotice = new HistoryNoticeBannerView(this);
    // Shown only by updateCaptureNotice.
    m_captureNotice->hide();
    m_column->addWidget(m_captureNotice);

    auto* contentArea = new QWidget(this);
    m_content = new QStackedLayout(contentArea);
    m_content->setContentsMargins(0, 0, 0, 0);
    // A card factory from the environment wins; otherwise the default factory gets the clock and a
    // context-menu presenter parented to this view.
    CardFactory cardFactory =
        m_environment.cardFactory
            ? m_environment.cardFactory
            : ClipboardHistoryCardView::factory(
                  model,
                  ClipboardHistoryCardView::Environment{
                      m_environment.clock, std::make_shared<CardContextMenuPresenter>(model, this),
                      nullptr, nullptr});
    CardListContentView::Environment stripEnvironment{m_environment.clock, std::move(cardFactory),
                                                      m_environment.gpuRenderingEnabled};
    // Created without a parent; adding it to the stacked layout below reparents it to the content
    // area, as with the empty state.
    m_list = new ClipboardHistoryListView(model, model.store(), std::move(stripEnvironment));
    // Starts with the current search state; updateContent keeps it current afterwards.
    m_emptyState = new HistoryEmptyStateView(model.hasSearchQuery());
    m_content->addWidget(m_list);
    m_content->addWidget(m_emptyState);
    // Stretch 1, so the content area takes all the height the other rows leave.
    m_column->addWidget(contentArea, 1);

    m_footer = new HistoryFooterStripView(model, this);
    m_column->addWidget(m_footer);

    // The overlays come last, so they lie above the column.
    m_overlays = makePanelOverlayStack(model, *this);
    // The toast and the sheet are created without a parent and handed to their overlay rows.
    m_toast = new ToastView(ToastView::Style::panel());
    m_overlays->setContent(PanelOverlayRow::toast, m_toast);
    m_addGroupSheet = new AddGroupSheetContainer;
    m_overlays->setContent(PanelOverlayRow::addGroupSheet, m_addGroupSheet);
    // Must follow makePanelOverlayStack, since it fills rows of m_overlays.
    installConfirmations();

    // Every frame report from the strip is passed on to the model: card frames and card-menu
    // frames.
    connect(&m_list->contentView(), &CardListContentView::cardFramesChanged, this,
            [this](const QHash<QString, QRectF>& frames, const QHash<QString, QRectF>& menu) {
                m_model.setCardFrames(frames);
                m_model.setCardMenuFrames(menu);
            });
    connect(&model.store(), &ClipboardHistoryStore::visibleItemsChanged, this,
            &HistoryMenuView::updateContent);
    connect(&model, &CorvantileAppModel::searchTextChanged, this, &HistoryMenuView::updateContent);
    connect(&model.store(), &ClipboardHistoryStore::readProblemChanged, this,
            &HistoryMenuView::updateContent);
    connect(&model.store(), &ClipboardHistoryStore::captureProblemChanged, this,
            &HistoryMenuView::updateCaptureNotice);
    connect(&model, &CorvantileAppModel::toastMessageChanged, this, &HistoryMenuView::updateToast);
    connect(&model, &CorvantileAppModel::pendingEditItemChanged, this, [this] {
        if (m_model.pendingEditItem()) openEditor();
    });
    connect(&model, &CorvantileAppModel::showNewTextPanelChanged, this, [this] {
        if (m_model.showNewTextPanel()) openEditor();
    });

    // The signals report only later changes, so the current state is applied once here.
    updateContent();
    updateCaptureNotice();
    updateToast();
}

HistoryMenuView::~HistoryMenuView() {
    // Left to ~QWidget, a view still on screen would hide its parts only
    // after this body, when it is no longer a HistoryMenuView: the strip's
    // and the banner's notices of leaving the screen would reach slots of an
    // object that is gone. Hidden here, they reach it whole (the model
    // forgets the strip's frames, the permission poll stops).
    hide();
    stopPermissionPoll();
}

void HistoryMenuView::setHeaderView(QWidget* header) {
    if (m_header == header) return;
    // The view owns its header; a different one replaces and deletes the old. m_header is a
    // QPointer, so a header already deleted elsewhere reads as null.
    delete m_header.data();
    m_header = header;
    if (header) {
        header->setParent(m_headerSlot);
        m_headerSlot->layout()->addWidget(header);
        header->show();
    }
    // The slot is hidden without a header, so it takes no space or spacing in the column.
    m_headerSlot->setVisible(header != nullptr);
}

bool HistoryMenuView::showsCardStrip() const {
    return m_content->currentWidget() == m_list;
}

void HistoryMenuView::reportGroupTabFrames(const QHash<QString, QRectF>& frames) {
    m_model.setGroupTabFrames(frames);
}

void HistoryMenuView::installConfirmations() {
    m_overlays->setContent(PanelOverlayRow::deleteConfirm, new DeleteConfirmOverlay(m_model));
    m_overlays->setContent(PanelOverlayRow::clearTemporaryConfirm,
                           new ClearTemporaryConfirmOverlay(m_model));
    m_overlays->setContent(PanelOverlayRow::clearTemporaryProgress,
                           new ClearTemporaryProgressOverlay);
    // One password overlay per spec, each in the row its spec names.
    for (const PasswordPromptSpec& spec : PasswordPromptSpec::all()) {
        PasswordOverlay* prompt = PasswordOverlay::fromSpec(spec, m_model, m_environment.clock);
        m_overlays->setContent(spec.row, prompt);
        // A prompt whose state was set before the panel was built is on
        // screen already.
        if (m_overlays->isShown(spec.row)) prompt->appear();
    }
    // Later showing and hiding of a row drive the prompt's appear and disappear; rows holding
    // other content fail the cast and are ignored.
    connect(m_overlays.get(), &OverlayStack::shownChanged, this, [this](int row, bool shown) {
        auto* prompt = qobject_cast<PasswordOverlay*>(m_overlays->content(OverlayRowIndex(row)));
        if (!prompt) return;
        if (shown) {
            prompt->appear();
        } else {
            prompt->disappear();
        }
    });
}

PasswordOverlay* HistoryMenuView::passwordOverlay(PanelOverlayRow row) const {
    return qobject_cast<PasswordOverlay*>(m_overlays->content(row));
}

void HistoryMenuView::updateContent() {
    // A history that cannot be read is never shown as empty, nor as the few
    // copies added since the read failed.
    if (const std::optional<HistoryProblem>& problem = m_model.store().readProblem()) {
        m_emptyState->setProblem(HistoryProblem::unreadableTitle(),
                                 problem->unreadableHint(HistoryProblem::dataFolder()));
        m_content->setCurrentWidget(m_emptyState);
        return;
    }
    // Does nothing if no problem was shown.
    m_emptyState->clearProblem();
    if (!m_model.store().visibleItems().empty()) {
        m_content->setCurrentWidget(m_list);
        return;
    }
    // The search flag matters only on the empty page, where it picks the wording.
    m_emptyState->setIsSearching(m_model.hasSearchQuery());
    m_content->setCurrentWidget(m_emptyState);
}

void HistoryMenuView::updateCaptureNotice() {
    const std::optional<HistoryProblem>& problem = m_model.store().captureProblem();
    // Texts are set only for a problem; without one the notice is just hidden.
    if (problem) {
        m_captureNotice->setTexts(problem->captureTitle(),
                                  problem->captureHint(HistoryProblem::dataFolder()));
    }
    m_captureNotice->setVisible(problem.has_value());
}

void HistoryMenuView::updateToast() {
    m_toast->setMessage(m_model.toastMessage());
}

void HistoryMenuView::openEditor() {
    // The callback may be unset, and then nothing opens.
    if (m_model.requestOpenEditor) m_model.requestOpenEditor();
}

void HistoryMenuView::startPermissionPoll() {
    // No poll once permission is granted, and a second appeared() while a check is pending starts
    // no second chain.
    if (m_accessibilityGranted || m_pollTimer) return;
    // The first check runs at once, not after the delay.
    checkPermission();
}

void HistoryMenuView::stopPermissionPoll() {
    if (!m_pollTimer) return;
    // Cancels the pending single shot through the same clock that scheduled it.
    m_environment.clock.get().cancel(*m_pollTimer);
    m_pollTimer.reset();
}

void HistoryMenuView::checkPermission() {
    // The timer that just fired is no longer pending, so its handle is forgotten first;
    // stopPermissionPoll then only cancels a live one.
    m_pollTimer.reset();
    if (m_environment.isProcessTrusted()) {
        // For good: a permission revoked later does not bring the banner back.
        m_accessibilityGranted = true;
        if (AccessibilityBannerView* banner = m_banner.data()) {
            m_banner = nullptr;
            // Disconnected before hiding, so the hide's disappeared() reaches no slot of this
            // view.
            banner->disconnect(this);
            m_column->removeWidget(banner);
            banner->hide();
            // Deleted later, not now: this check can run straight from the banner's own
            // appeared(), inside its showEvent.
            banner->deleteLater();
        }
        return;
    }
    // Each check schedules the next, so at most one timer is pending at a time.
    m_pollTimer = m_environment.clock.get().singleShot(kPermissionPollMs, this,
                                                       [this] { checkPermission(); });
}

}  // namespace corvantile
