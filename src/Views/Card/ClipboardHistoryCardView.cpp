/*
 * Drives one history card in the strip. It takes the strip's inputs, keeps a snapshot of the model
 * state it shows, and paints its face through CardFacePainter from images cached under a render
 * key. Changes arrive through cardChanged (a new item or presentation) and modelStateChanged (the
 * preview modifier, the model's reveal set, the search chip). Each redoes only what differs: the
 * hidden-amount animation, the badge fade, the sync badge, the accessible name and the preview. A
 * pooled widget that receives another item resets all per-item state and restarts the thumbnail
 * coroutine, which drops results for a gone card or a changed item. Hover, the preview modifier
 * and the reveal state together decide whether the card holds a CardPreviewPopover, which it
 * creates and deletes itself.
 */
#include "Views/Card/ClipboardHistoryCardView.h"

#include "AppModel/CorvantileAppModel.h"
#include "Models/GraphemeText.h"
#include "Services/FullImageCache.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"
#include "Views/Card/CardFacePainter.h"
#include "Views/Card/CardFaceRules.h"
#include "Views/Card/CardMenuPresenting.h"
#include "Views/Card/CardPreviewPopover.h"
#include "Views/Card/PreviewWheelFilter.h"
#include "Views/Card/SyncFailBadge.h"
#include "Views/Strip/CardListContentView.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewAnimation.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <utility>

namespace corvantile {

ClipboardHistoryCardView::ClipboardHistoryCardView(CorvantileAppModel& model,
                                                   Environment environment, QWidget* parent)
    : StripCard(parent), m_model(model), m_environment(std::move(environment)) {
    // Move events then arrive with no button held, so hover can follow the rounded shape instead
    // of the widget's rectangle.
    setMouseTracking(true);
    // Read once up front, so the first modelStateChanged compares against real values.
    m_modelView = readModel();
}

ClipboardHistoryCardView::~ClipboardHistoryCardView() {
    // A decode still running must not land in a dead card, and no wheel
    // filter may outlive it.
    m_thumbnailStop.request_stop();
    if (m_revealRevert) m_environment.clock.get().cancel(*m_revealRevert);
    m_wheelFilter.reset();
    // The popover is a top-level window with no parent, so nothing but the card deletes it.
    if (m_preview) delete m_preview.data();
}

CardFactory ClipboardHistoryCardView::factory(CorvantileAppModel& model, Environment environment) {
    // The model is captured by reference, so it must outlive every card the factory makes. Each
    // card gets its own copy of the environment.
    return [&model, environment](QWidget* parent) {
        return new ClipboardHistoryCardView(model, environment, parent);
    };
}

void ClipboardHistoryCardView::setInputs(const CardInputs& inputs) {
    CardPresentation presentation;
    presentation.index = inputs.index;
    presentation.isSelected = inputs.isSelected;
    presentation.commandBadge = inputs.commandBadge;
    // The side comes from the model's heights, not from the inputs.
    presentation.side =
        int(CardListContentView::cardSide(m_model.listAvailableHeight(), m_model.panelHeight()));
    setCard(inputs.item, presentation);
}

bool ClipboardHistoryCardView::showingPreview() const {
    return m_preview != nullptr;
}

CardPreviewPopover* ClipboardHistoryCardView::preview() const {
    return m_preview;
}

SyncFailBadge* ClipboardHistoryCardView::syncFailBadge() const {
    return m_syncFailBadge;
}

bool ClipboardHistoryCardView::isRevealed() const {
    // True when either the card's own timed reveal or the model's reveal set covers the item.
    return CardFaceRules::isRevealed(item(), m_isTemporarilyRevealed, m_model.tempRevealItemIds());
}

// --- Reacting to changes -------------------------------------------------------------

ClipboardHistoryCardView::ModelView ClipboardHistoryCardView::readModel() const {
    ModelView view;
    view.previewModifierHeld = m_model.isPreviewModifierHeld();
    view.revealedByModel = m_model.tempRevealItemIds().contains(item().id);
    // The group chip is read only while a search query is set. Otherwise chipText stays none.
    if (m_model.hasSearchQuery())
        view.chipText = CardFaceRules::groupNameForItem(item(), m_model.store().groups());
    return view;
}

void ClipboardHistoryCardView::modelStateChanged() {
    const ModelView next = readModel();
    // An unchanged view returns early, so a notification that brings nothing new costs a single
    // read.
    if (next == m_modelView) return;
    const ModelView previous = std::exchange(m_modelView, next);
    // A change in the model's reveal set animates the hidden amount and renames the card. A
    // changed chip only needs a fresh rendering.
    if (previous.revealedByModel != next.revealedByModel) {
        updateHiddenTarget(true);
        updateAccessibleName();
    }
    if (previous.chipText != next.chipText) invalidateCardCache();
    // Hover is unchanged here, but the preview may open or close with the modifier or the reveal.
    if (previous.previewModifierHeld != next.previewModifierHeld ||
        previous.revealedByModel != next.revealedByModel)
        syncPreviewState();
}

void ClipboardHistoryCardView::cardChanged() {
    // The identity check runs first, so the reset is done before the updates below read any state.
    if (item().id != m_identity) onItemIdentityChanged();
    m_modelView = readModel();
    updateTextCounts();
    updateBadge();
    updateSyncBadge();
    updateHiddenTarget(false);
    updateAccessibleName();
    // The icon is looked up at 78 points only when the source bundle id changes. A missing icon
    // leaves a null pixmap.
    if (m_iconBundleId != item().sourceAppBundleId) {
        m_iconBundleId = item().sourceAppBundleId;
        m_sourceIcon = QPixmap();
        if (const auto icon = item().sourceAppIcon(78))
            m_sourceIcon = icon->pixmap(QSize(78, 78), devicePixelRatioF());
    }
}

// A pooled widget taking another item starts over, as a new card would.
void ClipboardHistoryCardView::onItemIdentityChanged() {
    m_identity = item().id;
    // Closes a preview still showing the previous item.
    setShowingPreview(false);
    if (m_revealRevert) m_environment.clock.get().cancel(*m_revealRevert);
    m_revealRevert.reset();
    m_isTemporarilyRevealed = false;
    ViewAnimation::stop(this, "reveal");
    // −1 matches no target, so the next updateHiddenTarget always runs. Called from cardChanged
    // with zero duration, it jumps m_hiddenAmount straight to the new item's value.
    m_hiddenTarget = -1;
    m_cachedImage.reset();
    m_backdrop = QImage();
    m_renderKey = {};
    m_shownBadge.reset();
    m_badgeProgress = 0;
    startThumbnailTask();
}

void ClipboardHistoryCardView::updateHiddenTarget(bool animated) {
    const bool revealed = isRevealed();
    const bool hidden = CardFaceRules::isTextPreviewHidden(item(), revealed) ||
                        CardFaceRules::isImagePreviewHidden(item(), revealed);
    // 1 is fully hidden and 0 fully shown. The same target twice returns early, so a running
    // animation is not restarted.
    const qreal target = hidden ? 1 : 0;
    if (target == m_hiddenTarget) return;
    m_hiddenTarget = target;
    // Starting from the current amount lets a reversal partway through carry on from where the
    // blur stands.
    const qreal from = m_hiddenAmount;
    ViewAnimation::run(this, "reveal", animated ? revealAnimationMs : 0, ViewAnimation::easeInOut(),
                       [this, from, target](qreal progress) {
                           m_hiddenAmount = from + (target - from) * progress;
                           invalidateCardCache();
                       });
}

void ClipboardHistoryCardView::updateTextCounts() {
    if (item().contentType == ContentType::image) return;
    // Graphemes are recounted only when the id or the last-modified time changes. Images return
    // early and keep whatever count was there.
    const std::pair<QString, qint64> version(item().id, item().lastModifiedAt);
    if (m_countedVersion == version) return;
    m_countedVersion = version;
    m_characterCount = item().textContent ? GraphemeText::count(*item().textContent) : 0;
}

void ClipboardHistoryCardView::updateBadge() {
    const std::optional<int> badge = presentation().commandBadge;
    // Returns when the number matches and the progress agrees with it: above 0 when a number is
    // set, 0 when none is. Example: going from 3 to 5 while shown swaps the number at once and
    // reruns the fade-in from the current progress.
    if (badge == m_shownBadge && (badge.has_value() == (m_badgeProgress > 0))) return;
    if (badge) {
        m_shownBadge = badge;
        ViewAnimation::run(this, "badge", badgeAnimationMs, ViewAnimation::easeOut(),
                           [this, from = m_badgeProgress](qreal progress) {
                               m_badgeProgress = from + (1 - from) * progress;
                               invalidateCardCache();
                           });
        return;
    }
    // The number stays while it fades out.
    ViewAnimation::run(
        this, "badge", badgeAnimationMs, ViewAnimation::easeOut(),
        [this, from = m_badgeProgress](qreal progress) {
            // Fades from wherever the progress stands, so a fade-in cut short goes out from its
            // partial value.
            m_badgeProgress = from * (1 - progress);
            invalidateCardCache();
        },
        [this] {
            // Runs when the fade-out ends, so the number is dropped only after it is no longer
            // drawn.
            m_shownBadge.reset();
            invalidateCardCache();
        });
}

void ClipboardHistoryCardView::updateSyncBadge() {
    const std::optional<QString> reason = CardFaceRules::syncFailReason(item());
    // Without a reason the badge widget is hidden but kept for reuse. It is created the first time
    // a reason appears.
    if (!reason) {
        if (m_syncFailBadge) m_syncFailBadge->hide();
        return;
    }
    if (!m_syncFailBadge) m_syncFailBadge = new SyncFailBadge(this);
    if (m_syncFailBadge->reason() != *reason) m_syncFailBadge->setReason(*reason);
    // The badge is placed over the circle the face painter uses, moved up and left by the badge's
    // own margin.
    const QRectF circle = CardFacePainter::syncBadgeCircle(item(), side());
    m_syncFailBadge->move(circle.topLeft().toPoint() -
                          QPoint(SyncFailBadge::margin, SyncFailBadge::margin));
    m_syncFailBadge->show();
}

void ClipboardHistoryCardView::updateAccessibleName() {
    // Never the hidden content: the masked title stands in for it.
    const bool textHidden = CardFaceRules::isTextPreviewHidden(item(), isRevealed());
    setAccessibleName(CardFaceRules::bannerTitle(item(), textHidden));
}

// --- Thumbnail -----------------------------------------------------------------------

void ClipboardHistoryCardView::startThumbnailTask() {
    // The old source is stopped before a new one replaces it, so a decode still running for the
    // previous item returns without writing.
    m_thumbnailStop.request_stop();
    m_thumbnailStop = std::stop_source();
    if (item().contentType != ContentType::image) return;
    ThumbnailImageCache& cache = thumbnailCache();
    // A cache hit needs no task. It takes effect on the next paint through the render key.
    if (auto cached = cache.cachedImage(item().id)) {
        m_cachedImage = std::move(cached);
        return;
    }
    // The thumbnail, else the image itself: the placeholder stays only when
    // neither is there or neither decodes.
    QList<QByteArray> sources;
    for (const std::optional<QByteArray>* data : {&item().thumbnailData, &item().imageData}) {
        if (*data && !(*data)->isEmpty()) sources.append(**data);
    }
    if (sources.isEmpty()) return;
    auto loading = loadThumbnail(item().id, std::move(sources), m_thumbnailStop.get_token());
    Q_UNUSED(loading);
}

QCoro::Task<> ClipboardHistoryCardView::loadThumbnail(QString id, QList<QByteArray> sources,
                                                      std::stop_token stop) {
    QPointer<ClipboardHistoryCardView> self(this);
    // Taken before the first decode, so a clearing of the cache during any decode shows up as a
    // changed number.
    const quint64 generation = thumbnailCache().generation();
    for (QByteArray& data : sources) {
        // Each source is moved into its decode. The image data is tried only when the thumbnail
        // decodes to nothing.
        auto decoding = self->thumbnailCache().decodedImage(id, std::move(data), stop);
        std::optional<QImage> image = co_await std::move(decoding);
        // Dropped when the card went away or now shows another item.
        if (!self || stop.stop_requested() || self->item().id != id) co_return;
        if (image && !image->isNull()) {
            self->m_cachedImage = std::move(image);
            self->invalidateCardCache();
            co_return;
        }
        // The cache was emptied while this decode ran (the account's state
        // settling at start-up does so): the result was dropped, not refused,
        // and the card would keep its placeholder for good. Once more.
        if (self->thumbnailCache().generation() != generation) {
            self->startThumbnailTask();
            co_return;
        }
    }
}

// --- Preview -------------------------------------------------------------------------

void ClipboardHistoryCardView::syncPreviewState() {
    // All three must hold: the pointer over the rounded shape, the model's preview modifier held,
    // and an item that is public or revealed.
    const bool shouldShow = m_isHovering && m_model.isPreviewModifierHeld() &&
                            CardFaceRules::mayPreview(item(), isRevealed());
    if (shouldShow != showingPreview()) setShowingPreview(shouldShow);
}

void ClipboardHistoryCardView::setShowingPreview(bool shown) {
    if (!shown) {
        m_wheelFilter.reset();
        // Never called from the preview's own events, so it can go at once.
        delete m_preview.data();
        m_preview = nullptr;
        return;
    }
    if (m_preview) return;
    // A full-image cache from the environment takes precedence; otherwise the shared one is used.
    FullImageCache& fullImages =
        m_environment.fullImages ? *m_environment.fullImages : FullImageCache::shared();
    CardPreviewPopover::Environment environment{m_environment.clock, thumbnailCache(), fullImages};
    m_preview = new CardPreviewPopover(item(), m_previewScrollProxy, m_model.store(), environment,
                                       screen());
    // The card's rectangle in global coordinates, from its top-left corner and full widget size.
    m_preview->showAbove(QRect(mapToGlobal(QPoint(0, 0)), size()));
    // Only text previews install the wheel filter, built on the same scroll proxy the text view
    // uses.
    if (item().contentType != ContentType::image)
        m_wheelFilter = std::make_unique<PreviewWheelFilter>(m_previewScrollProxy);
}

// --- Reveal --------------------------------------------------------------------------

void ClipboardHistoryCardView::revealTemporarily() {
    setTemporarilyRevealed(true);
    Clock& clock = m_environment.clock;
    // A second reveal restarts the timer, so the card stays revealed for revealDurationMs after
    // the last request.
    if (m_revealRevert) clock.cancel(*m_revealRevert);
    m_revealRevert = clock.singleShot(revealDurationMs, this, [this] {
        m_revealRevert.reset();
        setTemporarilyRevealed(false);
    });
}

void ClipboardHistoryCardView::setTemporarilyRevealed(bool revealed) {
    // Repeated calls with the same value return early, so no animation or preview change runs
    // twice.
    if (revealed == m_isTemporarilyRevealed) return;
    m_isTemporarilyRevealed = revealed;
    updateHiddenTarget(true);
    updateAccessibleName();
    syncPreviewState();
}

// --- Input ---------------------------------------------------------------------------

ThumbnailImageCache& ClipboardHistoryCardView::thumbnailCache() const {
    // A thumbnail cache from the environment takes precedence over the store's.
    return m_environment.thumbnails ? *m_environment.thumbnails
                                    : m_model.store().thumbnailImageCache();
}

qreal ClipboardHistoryCardView::side() const {
    return qreal(std::min(width(), height()));
}

bool ClipboardHistoryCardView::contains(QPointF point) const {
    const QRectF card(0, 0, side(), side());
    // Hits are tested against the rounded path, so clicks in the cut corners fall outside the
    // card.
    return RoundedShape::path(card, HistoryMenuStyle::cardCornerRadius).contains(point);
}

void ClipboardHistoryCardView::mousePressEvent(QMouseEvent* event) {
    // A press outside the shape is ignored, so it passes on to the parent.
    m_pressInside = event->button() == Qt::LeftButton && contains(event->position());
    if (m_pressInside) {
        event->accept();
    } else {
        event->ignore();
    }
}

void ClipboardHistoryCardView::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        m_pressInside && event->button() == Qt::LeftButton && contains(event->position());
    m_pressInside = false;
    if (!click) {
        event->ignore();
        return;
    }
    event->accept();
    // The first click selects the card. A click on a card that is already selected selects it
    // again and copies it.
    const bool wasSelected = presentation().isSelected;
    m_model.setSelectedIndex(presentation().index);
    if (wasSelected) m_model.copySelectedItem();
}

void ClipboardHistoryCardView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is no click of its own.
    m_pressInside = false;
    event->accept();
}

void ClipboardHistoryCardView::mouseMoveEvent(QMouseEvent* event) {
    setHovering(contains(event->position()));
    // Ignored so the parent still sees the move.
    event->ignore();
}

void ClipboardHistoryCardView::enterEvent(QEnterEvent* event) {
    setHovering(contains(event->position()));
}

void ClipboardHistoryCardView::leaveEvent(QEvent*) {
    setHovering(false);
}

void ClipboardHistoryCardView::hideEvent(QHideEvent* event) {
    StripCard::hideEvent(event);
    // Hiding clears the hover and closes the preview, so no popover stays above a hidden card.
    setHovering(false);
    setShowingPreview(false);
}

void ClipboardHistoryCardView::setHovering(bool hovering) {
    if (hovering == m_isHovering) return;
    m_isHovering = hovering;
    invalidateCardCache();
    syncPreviewState();
}

void ClipboardHistoryCardView::resizeEvent(QResizeEvent* event) {
    StripCard::resizeEvent(event);
    updateSyncBadge();
}

void ClipboardHistoryCardView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // Accepted even when no menu opens, so a right click in a cut corner does not reach the
    // parent.
    if (!contains(event->pos()) || !m_environment.menuPresenter) return;
    QPointer<ClipboardHistoryCardView> self(this);
    CardMenuPresenting::Request request;
    request.item = item();
    request.isTemporarilyRevealed = m_isTemporarilyRevealed;
    // Captured through a QPointer, so a menu line chosen after the card is destroyed does nothing.
    request.revealTemporarily = [self] {
        if (self) self->revealTemporarily();
    };
    request.globalPosition = event->globalPos();
    m_environment.menuPresenter->presentCardMenu(request);
}

// --- Painting ------------------------------------------------------------------------

void ClipboardHistoryCardView::ensureRenderings(qreal dpr, Color::Appearance appearance) {
    RenderKey key;
    key.id = item().id;
    key.lastModifiedAt = item().lastModifiedAt;
    key.size = QSize(int(side()), int(side()));
    key.dpr = dpr;
    key.appearance = appearance;
    // The image's cache key changes when a new thumbnail lands, which forces the backdrop to be
    // rebuilt.
    key.imageKey = m_cachedImage ? m_cachedImage->cacheKey() : 0;
    if (key == m_renderKey) return;
    m_renderKey = key;
    m_textSharp = QImage();
    m_textBlurred = QImage();
    m_backdrop = QImage();
    const bool isProtected = CardFaceRules::isProtected(item());
    if (item().contentType == ContentType::image) {
        // Only protected images with a decoded thumbnail get a backdrop.
        if (isProtected && m_cachedImage) {
            const QRectF area = CardFacePainter::imageArea(item(), side());
            m_backdrop = CardFacePainter::renderBackdrop(*m_cachedImage, area.size(), appearance);
        }
        return;
    }
    // The blurred layer never comes from the content: a zoomed screenshot
    // would read it through the blur.
    if (isProtected) {
        const QSizeF area = CardFacePainter::textArea(item(), side()).size();
        m_textBlurred =
            CardFacePainter::renderHiddenTextBody(item().previewText(), area, dpr, appearance);
    }
}

void ClipboardHistoryCardView::ensureSharpText(qreal dpr, Color::Appearance appearance) {
    if (item().contentType == ContentType::image) return;
    // A hidden card draws no glyph of its text, so it keeps none either; the
    // text is laid out once the card starts to show it.
    const bool shown = !CardFaceRules::isProtected(item()) || m_hiddenAmount < 1;
    if (!shown) {
        m_textSharp = QImage();
        return;
    }
    // Kept until ensureRenderings clears it on a new render key, or until the card is fully hidden
    // again.
    if (!m_textSharp.isNull()) return;
    const QSizeF area = CardFacePainter::textArea(item(), side()).size();
    m_textSharp = CardFacePainter::renderTextBody(item().previewText(), area, dpr, appearance, 0);
}

void ClipboardHistoryCardView::paintCard(QPainter& painter) {
    const Color::Appearance appearance = Color::currentAppearance();
    // With no paint device, a ratio of 1 is used.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    ensureRenderings(dpr, appearance);
    ensureSharpText(dpr, appearance);
    CardFacePainter::State state;
    state.item = &item();
    state.side = side();
    state.isSelected = presentation().isSelected;
    state.isHovering = m_isHovering;
    state.hiddenAmount = m_hiddenAmount;
    state.isTextPreviewHidden = CardFaceRules::isTextPreviewHidden(item(), isRevealed());
    state.appearance = appearance;
    state.thumbnail = m_cachedImage ? &*m_cachedImage : nullptr;
    state.backdrop = m_backdrop.isNull() ? nullptr : &m_backdrop;
    state.textSharp = m_textSharp.isNull() ? nullptr : &m_textSharp;
    state.textBlurred = m_textBlurred.isNull() ? nullptr : &m_textBlurred;
    state.characterCount = m_characterCount;
    state.chipText = m_modelView.chipText;
    state.sourceIcon = m_sourceIcon;
    // A fixed time in the presentation takes precedence over the clock for the kind line's
    // relative age.
    state.nowMs = presentation().subtitleNowMs.value_or(m_environment.clock.get().nowMs());
    state.commandBadge = m_shownBadge;
    state.badgeProgress = m_badgeProgress;
    CardFacePainter::paint(painter, state);
}

}  // namespace corvantile
