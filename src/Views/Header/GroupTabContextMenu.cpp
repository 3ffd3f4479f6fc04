/*
 * Builds a group tab's context menu as a column of rows. The system temporary group gets a single
 * destructive clear row. Every other group gets rename and delete rows, a divider and a row of
 * colour dots from availableColors(), with the group's current colour ringed. Row callbacks are
 * wrapped so an empty function is skipped, and dot clicks pass their colour string to
 * m_onColorChange. addRow and addColorRow append through layout(), so they depend on the
 * QVBoxLayout made first in the constructor.
 */
#include "Views/Header/GroupTabContextMenu.h"

#include "Views/Header/ContextMenuRow.h"
#include "Views/Style/Color.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace corvantile {

namespace {

constexpr qreal kDotSide = 14;
constexpr qreal kRingSide = 18;

// One colour choice: a 14-pixel dot, ringed by an 18-pixel white disc behind
// it when it is the group's colour.
class ColorDot final : public QAbstractButton {
public:
    ColorDot(QString color, bool isCurrent, QWidget* parent)
        : QAbstractButton(parent), m_color(std::move(color)), m_isCurrent(isCurrent) {
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(int(kRingSide), int(kRingSide));
        // The tooltip shows the colour string as it stands.
        setToolTip(m_color);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QPointF centre = QRectF(rect()).center();
        if (m_isCurrent) {
            painter.setBrush(Qt::white);
            // The white disc is drawn first; the dot on top leaves a 2-pixel white band (radius 9
            // against radius 7).
            painter.drawEllipse(centre, kRingSide / 2, kRingSide / 2);
        }
        painter.setBrush(Color::colorFromHex(m_color));
        painter.drawEllipse(centre, kDotSide / 2, kDotSide / 2);
    }

private:
    QString m_color;
    bool m_isCurrent;
};

// The hairline between the rows and the colours.
class MenuDivider final : public QWidget {
public:
    explicit MenuDivider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        // Expands across the row, less its 6-pixel side margins.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Color::separator()); }
};

}  // namespace

GroupTabContextMenu::GroupTabContextMenu(ClipboardGroup group, std::function<void()> onRename,
                                         std::function<void()> onDeleteTap,
                                         std::function<void()> onClearTemporary,
                                         std::function<void(std::optional<QString>)> onColorChange,
                                         QWidget* parent)
    : QWidget(parent), m_group(std::move(group)), m_onColorChange(std::move(onColorChange)) {
    setFocusPolicy(Qt::NoFocus);
    setMinimumWidth(160);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    // The temporary group's menu returns here, before the divider and the colours.
    if (m_group.id == ClipboardGroup::systemTemporaryId()) {
        addRow(QStringLiteral("trash"), QStringLiteral("清空临时数据…"), true, onClearTemporary);
        return;
    }
    addRow(QStringLiteral("pencil"), QStringLiteral("重命名"), false, onRename);
    addRow(QStringLiteral("trash"), QStringLiteral("删除…"), true, onDeleteTap);
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(6, 2, 6, 2);
    dividerRow->addWidget(new MenuDivider(this));
    column->addLayout(dividerRow);
    addColorRow();
}

void GroupTabContextMenu::addRow(const QString& icon, const QString& label, bool destructive,
                                 const std::function<void()>& action) {
    // The action is copied into the row's callback and skipped when empty.
    auto* row = new ContextMenuRow(icon, label, destructive, [action] {
        if (action) action();
    });
    // layout() is the constructor's column, and adding the row gives it the menu as parent.
    layout()->addWidget(row);
    m_rows.append(row);
}

void GroupTabContextMenu::addColorRow() {
    auto* colors = new QHBoxLayout;
    colors->setContentsMargins(10, 4, 10, 4);
    // The rings (18) hold the dots (14) 6 apart.
    colors->setSpacing(6 - int(kRingSide - kDotSide));
    for (const QString& color : ClipboardGroup::availableColors()) {
        // Ringed only when the group has a colour equal to this entry, so no dot is ringed when
        // the colour is unset.
        auto* dot = new ColorDot(color, m_group.color && *m_group.color == color, this);
        connect(dot, &QAbstractButton::clicked, this, [this, color] {
            if (m_onColorChange) m_onColorChange(color);
        });
        colors->addWidget(dot);
        m_dots.append(dot);
    }
    colors->addStretch(1);
    // The cast reaches QVBoxLayout::addLayout, which the QLayout returned by layout() does not
    // have.
    static_cast<QVBoxLayout*>(layout())->addLayout(colors);
}

}  // namespace corvantile
