/*
 * Lays out one checkable Segment per title in an exclusive button group, each with its position as
 * its id, over a rounded track that the picker paints itself. A click does not keep its new
 * checked state: the handler restores m_current, then reports the clicked index through m_onPick,
 * and the owner accepts it by calling setCurrentIndex.
 */
#include "Views/Settings/SegmentedPicker.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

namespace corvantile {

namespace {

constexpr qreal kRadius = 6;

// One segment: its title, drawn white on the accent when chosen.
class Segment final : public QAbstractButton {
public:
    explicit Segment(const QString& title) {
        setText(title);
        setFont(ViewFont::system(11, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The title's width plus 10 px on each side, by 22 high.
        return {metrics.horizontalAdvance(text()) + 20, 22};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked())
            painter.fillPath(RoundedShape::path(QRectF(rect()).adjusted(2, 2, -2, -2), kRadius - 2),
                             Color::shelfAccent());
        painter.setPen(isChecked() ? QColor(Qt::white) : Color::label());
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

SegmentedPicker::SegmentedPicker(const QStringList& titles, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new Segment(titles[i]);
        segment->setCheckable(true);
        m_group->addButton(segment, i);
        layout->addWidget(segment);
    }
    m_group->setExclusive(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int index) {
        // The shown segment stays the owner's until it answers.
        setCurrentIndex(m_current);
        if (m_onPick) m_onPick(index);
    });
}

void SegmentedPicker::setCurrentIndex(int index) {
    m_current = index;
    // An index with no segment still becomes currentIndex but leaves the checked segment as it
    // was.
    if (QAbstractButton* button = m_group->button(index)) button->setChecked(true);
    update();
}

QAbstractButton* SegmentedPicker::segment(int index) const {
    return m_group->button(index);
}

int SegmentedPicker::count() const {
    return int(m_group->buttons().size());
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track's tint is chosen at paint time from the current appearance, lighter on dark and
    // darker on light.
    painter.fillPath(RoundedShape::path(QRectF(rect()), kRadius),
                     Color::currentAppearance() == Color::Appearance::dark
                         ? QColor::fromRgbF(1, 1, 1, 0.1f)
                         : QColor::fromRgbF(0, 0, 0, 0.06f));
}

}  // namespace corvantile
