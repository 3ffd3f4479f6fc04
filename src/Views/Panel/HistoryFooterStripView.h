#pragma once

#include "Views/Style/PictureDrawing.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace corvantile {

class CorvantileAppModel;

// The one-line strip at the bottom of the panel: on the left how many items
// the user is looking at (the search results while a query is entered, else
// the items of the current group; while the history cannot be read, what the
// file still counts, or no number), on the right ten key hints, each a key
// cap and a short label, built from the current shortcut settings. It only
// shows; the keys belong to the key monitor. It follows the app model's
// change notice, which also relays the store's counts.
class HistoryFooterStripView final : public QWidget {
    Q_OBJECT

public:
    struct ShortcutHint {
        QString keys;
        QString label;
        friend bool operator==(const ShortcutHint&, const ShortcutHint&) = default;
    };

    explicit HistoryFooterStripView(CorvantileAppModel& model, QWidget* parent = nullptr);

    // As shown now.
    const QString& countText() const { return m_countText; }
    const QList<ShortcutHint>& hints() const { return m_hints; }
    // The opacity of each hint: the delete hint is dimmed while searching.
    qreal hintOpacity(int index) const;
    // The first hint drawn: 0 unless the strip is too narrow for all of them.
    int firstShownHint() const;

    static QString countTextFor(const CorvantileAppModel& model);
    static QList<ShortcutHint> hintsFor(const CorvantileAppModel& model);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void paintStrip(QPainter& painter) const;

    CorvantileAppModel& m_model;
    QString m_countText;
    QList<ShortcutHint> m_hints;
    bool m_searching = false;
    // The strip as last drawn: a panel that changes height repaints it whole
    // at every step while nothing on it changed.
    KeptDrawing m_drawing;
};

}  // namespace corvantile
