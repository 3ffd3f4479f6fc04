#pragma once

#include "Models/ClipboardItem.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvantile {

class CorvantileAppModel;

// How the strip presents one card besides its item.
struct CardPresentation {
    qint64 index = 0;                 // position in the store's visible items
    bool isSelected = false;          // the model's selectedIndex is this position
    std::optional<int> commandBadge;  // 1 to 9 while Ctrl (Command) is held
    int side = 0;                     // the card side S in pixels
    // The moment every card on screen measures its age from, so that cards
    // side by side agree; none: the card's own clock at paint time.
    std::optional<qint64> subtitleNowMs;

    friend bool operator==(const CardPresentation&, const CardPresentation&) = default;
};

// The base of every card widget the card strip shows. The strip builds cards
// only for its window of positions, reuses them by item id (CardViewPool)
// and hands each its item and presentation through setCard(); a card paints
// itself in paintCard(), which must draw only from those two values (and
// what the subclass holds), so that the base can keep the result as a
// picture.
//
// The base adds what every card shares:
//  - a picture cache (setPixmapCacheEnabled(): on while GPU rendering is
//    switched on): paintCard() runs only after the card changed, then the
//    kept picture is drawn;
//  - presentation scale and opacity for the strip's transitions, applied
//    around paintCard() (children are not scaled);
//  - snapshot(), the card as drawn, for dissolves and the fly-up;
//  - a right click asks for the card's menu (contextMenuRequested()), which
//    the strip passes to its menu hook; a subclass may handle it itself.
class StripCard : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal presentationScale READ presentationScale WRITE setPresentationScale)
    Q_PROPERTY(qreal presentationOpacity READ presentationOpacity WRITE setPresentationOpacity)

public:
    explicit StripCard(QWidget* parent = nullptr);

    const ClipboardItem& item() const { return m_item; }
    const CardPresentation& presentation() const { return m_presentation; }
    // Takes the item and its presentation; repaints, and drops the kept
    // picture, only when either differs from the current one.
    void setCard(const ClipboardItem& item, const CardPresentation& presentation);

    bool isPixmapCacheEnabled() const { return m_cacheEnabled; }
    void setPixmapCacheEnabled(bool enabled);
    // Subclasses call this when their look changes without setCard() (a
    // thumbnail arrived, a reveal ended); it repaints.
    void invalidateCardCache();
    // How many times paintCard() ran; a measure for tests and benchmarks.
    int paintCardCount() const { return m_paintCardCount; }

    qreal presentationScale() const { return m_scale; }
    void setPresentationScale(qreal scale);
    qreal presentationOpacity() const { return m_opacity; }
    void setPresentationOpacity(qreal opacity);

    // The card as paintCard() draws it, at the screen's pixel ratio, without
    // presentation scale or opacity.
    QPixmap snapshot();

    // A value of the app model that the card may show besides its item and
    // presentation changed (the preview modifier, the short reveals, the
    // search and its group names). The strip calls it on its built cards, so
    // no card listens to the model itself; a card repaints only when what it
    // shows differs. Nothing by default.
    virtual void modelStateChanged() {}
    // Connects the model's notices of those values to `react`, for as long as
    // `context` lives: the strip relays them to its cards this way.
    static void followModelState(CorvantileAppModel& model, QObject* context,
                                 const std::function<void()>& react);

signals:
    void contextMenuRequested(const QString& itemId, const QPoint& globalPosition);

protected:
    // Draws the card into rect(); called with an antialiased painter.
    virtual void paintCard(QPainter& painter) = 0;
    // After setCard() changed the item or presentation, before the repaint.
    virtual void cardChanged() {}

    void paintEvent(QPaintEvent* event) final;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void renderCache(qreal dpr);

    ClipboardItem m_item;
    CardPresentation m_presentation;
    bool m_cacheEnabled = false;
    QPixmap m_cache;
    bool m_cacheValid = false;
    int m_paintCardCount = 0;
    qreal m_scale = 1;
    qreal m_opacity = 1;
};

// Makes the card widgets of the strip; the card view supplies its own.
using CardFactory = std::function<StripCard*(QWidget* parent)>;

}  // namespace corvantile
