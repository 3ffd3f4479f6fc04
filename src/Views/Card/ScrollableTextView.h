#pragma once

#include "Views/Text/SecretMarkedTextEdit.h"

#include <QSet>

namespace corvantile {

class PreviewScrollProxy;

// The hover preview's text: read-only but selectable plain text at 15 px
// with 4 px between lines, wrapped to the width, with a vertical scroll bar
// when needed and neither frame nor background. Registers itself in the
// card's scroll proxy, so the card's wheel filter can scroll it. The text of
// a protected card is marked secret (setMarkedSecret): what is copied from
// it carries the password managers' mark, so no clipboard history (ours
// included) keeps it.
class ScrollableTextView final : public SecretMarkedTextEdit {
    Q_OBJECT

public:
    ScrollableTextView(const QString& text, PreviewScrollProxy& scrollProxy,
                       QWidget* parent = nullptr);

    // Replaces the text when it differs, and registers in the proxy again.
    void setText(const QString& text);

    // Scrolls by `dy` pixels (positive moves down the text), kept within
    // [0, maximumScroll()]. Moves of less than a line add up.
    void scrollByPixels(qreal dy);
    // Where the text stands and how far it can go, in scroll-bar steps.
    int scrollPosition() const;
    int maximumScroll() const;
    // The text is taller than the view.
    bool isScrollable() const { return maximumScroll() > 0; }
    const QString& text() const { return m_text; }

protected:
    // Copies the selection as it stands in the text, without the breaks
    // added for display.
    QMimeData* createMimeDataFromSelection() const override;

private:
    QString m_text;
    // Blocks that end at a break added for display.
    QSet<int> m_softBreaks;
    PreviewScrollProxy& m_scrollProxy;
    qreal m_pendingPixels = 0;
};

}  // namespace corvantile
