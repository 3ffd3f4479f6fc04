#pragma once

#include "Platform/Clock.h"
#include "Views/Card/CardInputs.h"
#include "Views/Card/PreviewScrollProxy.h"
#include "Views/Strip/StripCard.h"
#include "Views/Style/Color.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>

namespace corvantile {

class CardMenuPresenting;
class CardPreviewPopover;
class CorvantileAppModel;
class FullImageCache;
class PreviewWheelFilter;
class SyncFailBadge;
class ThumbnailImageCache;

// One square card of the history strip: an item's text or image face (see
// CardFacePainter) inside a rounded outline with its border, the selection
// ring and the Ctrl number badge.
//
// A click inside the outline selects the card; a click on the selected card
// pastes it. Hovering while the preview modifier is held opens the hover
// preview (CardPreviewPopover) above the card, for public cards and revealed
// ones; while a text preview is open every wheel event scrolls its text. A
// protected card stays masked until the model reveals it or the card's own
// 6-second reveal runs (revealTemporarily(), offered by the card menu).
// The right click hands the card to the menu renderer, when there is one.
//
// The strip gives it its inputs; equal inputs change nothing. Main thread.
class ClipboardHistoryCardView final : public StripCard {
    Q_OBJECT

public:
    struct Environment {
        // The reveal's 6 seconds and the preview's scroll check.
        std::reference_wrapper<Clock> clock;
        // Opens the card's menu; none: a right click opens nothing.
        std::shared_ptr<CardMenuPresenting> menuPresenter;
        // The preview's full images; FullImageCache::shared() when none.
        FullImageCache* fullImages = nullptr;
        // The thumbnails; the history store's when none.
        ThumbnailImageCache* thumbnails = nullptr;
    };

    static constexpr qint64 revealDurationMs = 6000;
    static constexpr int revealAnimationMs = 350;
    static constexpr int badgeAnimationMs = 120;

    ClipboardHistoryCardView(CorvantileAppModel& model, Environment environment,
                             QWidget* parent = nullptr);
    ~ClipboardHistoryCardView() override;

    // Cards for the strip.
    static CardFactory factory(CorvantileAppModel& model, Environment environment);

    // The side follows the shared rule from the model's heights.
    void setInputs(const CardInputs& inputs);

    // --- View state ---
    bool isHovering() const { return m_isHovering; }
    bool showingPreview() const;
    CardPreviewPopover* preview() const;
    bool hasScrollMonitor() const { return m_wheelFilter != nullptr; }
    PreviewScrollProxy& previewScrollProxy() { return m_previewScrollProxy; }
    bool isTemporarilyRevealed() const { return m_isTemporarilyRevealed; }
    // The card's own reveal or the model's.
    bool isRevealed() const;
    // 0: content shown, 1: hidden; in between while a reveal animates.
    qreal hiddenAmount() const { return m_hiddenAmount; }
    const std::optional<QImage>& cachedImage() const { return m_cachedImage; }
    SyncFailBadge* syncFailBadge() const;

    // Shows protected content for 6 seconds; a further call restarts them.
    void revealTemporarily();

    // The preview modifier, the model's reveals or the search's chip may
    // have changed: redrawn only when what the card shows differs.
    void modelStateChanged() override;

protected:
    void paintCard(QPainter& painter) override;
    void cardChanged() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // What the faces read from the model, compared on each model change.
    struct ModelView {
        bool previewModifierHeld = false;
        bool revealedByModel = false;
        std::optional<QString> chipText;
        friend bool operator==(const ModelView&, const ModelView&) = default;
    };
    // When the kept renderings were made.
    struct RenderKey {
        QString id;
        qint64 lastModifiedAt = 0;
        QSize size;
        qreal dpr = 1;
        Color::Appearance appearance = Color::Appearance::light;
        qint64 imageKey = 0;
        friend bool operator==(const RenderKey&, const RenderKey&) = default;
    };

    ModelView readModel() const;
    void setHovering(bool hovering);
    void syncPreviewState();
    void setShowingPreview(bool shown);
    void setTemporarilyRevealed(bool revealed);
    void updateHiddenTarget(bool animated);
    void onItemIdentityChanged();
    void startThumbnailTask();
    // Decodes the first of `sources` that gives an image; a decode that an
    // invalidation of the cache dropped starts the task again.
    QCoro::Task<> loadThumbnail(QString id, QList<QByteArray> sources, std::stop_token stop);
    void updateTextCounts();
    void updateBadge();
    void updateSyncBadge();
    void updateAccessibleName();
    void ensureRenderings(qreal dpr, Color::Appearance appearance);
    // The text as shown, only while the card shows it.
    void ensureSharpText(qreal dpr, Color::Appearance appearance);
    ThumbnailImageCache& thumbnailCache() const;
    bool contains(QPointF point) const;
    qreal side() const;

    CorvantileAppModel& m_model;
    Environment m_environment;

    // View state
    bool m_isHovering = false;
    bool m_pressInside = false;
    QPointer<CardPreviewPopover> m_preview;
    std::unique_ptr<PreviewWheelFilter> m_wheelFilter;
    PreviewScrollProxy m_previewScrollProxy;
    bool m_isTemporarilyRevealed = false;
    std::optional<Clock::TimerId> m_revealRevert;
    qreal m_hiddenAmount = 0;
    qreal m_hiddenTarget = 0;
    std::optional<QImage> m_cachedImage;
    std::stop_source m_thumbnailStop;
    QPointer<SyncFailBadge> m_syncFailBadge;
    ModelView m_modelView;
    std::optional<int> m_shownBadge;
    qreal m_badgeProgress = 0;

    // Kept per item, never per paint
    QString m_identity;
    std::optional<std::pair<QString, qint64>> m_countedVersion;
    qsizetype m_characterCount = 0;
    QPixmap m_sourceIcon;
    std::optional<QString> m_iconBundleId;
    RenderKey m_renderKey;
    QImage m_textSharp;
    QImage m_textBlurred;
    QImage m_backdrop;
};

}  // namespace corvantile
