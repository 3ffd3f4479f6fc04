/*
 * Drives the header's more-actions button and the popup menu it opens. A click calls
 * setShowMenu(true), which builds a new column of three MenuButton rows in makeMenu and wraps it
 * in a TabPopover shown below the button. The popover's close callback clears m_showMenu and
 * m_popover. Each row goes through choose, which closes the popup before it runs the row's action.
 * An event filter on the popover records whether the press that closed it landed on the button, so
 * the close callback can reopen the menu on a later event-loop pass.
 */
#include "Views/Header/HeaderMenuButton.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Controls/Divider.h"
#include "Views/Header/MenuButton.h"
#include "Views/Header/TabPopover.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SymbolIcon.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvantile {

namespace {

constexpr qreal kCornerRadius = 6;
constexpr qreal kSymbolSize = 13;

}  // namespace

HeaderMenuButton::HeaderMenuButton(CorvantileAppModel& model, QWidget* parent)
    : QAbstractButton(parent), m_model(model) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("更多操作"));
    setFixedSize(side, side);
    setAttribute(Qt::WA_Hover);
    // Only ever opens: a click never closes the menu.
    connect(this, &QAbstractButton::clicked, this, [this] { setShowMenu(true); });
}

HeaderMenuButton::~HeaderMenuButton() {
    // Deletes a popover that is still open when the button goes; while the menu is closed the
    // guarded pointer is null and the delete does nothing.
    delete m_popover.data();
}

QList<MenuButton*> HeaderMenuButton::rows() const {
    // The rows are children of the popover, so there are none while no popup exists.
    if (!m_popover) return {};
    return m_popover->findChildren<MenuButton*>();
}

void HeaderMenuButton::setShowMenu(bool shown) {
    // A repeated call with the same state does nothing, so a click while the menu is open never
    // builds a second popup.
    if (m_showMenu == shown) return;
    m_showMenu = shown;
    if (shown) {
        openMenu();
    } else if (m_popover) {
        m_popover->hide();
    }
}

void HeaderMenuButton::openMenu() {
    // A popup that already exists is kept as it is.
    if (m_popover) return;
    // The close callback may run after the button is gone, so it captures a guarded pointer
    // instead of this.
    QPointer<HeaderMenuButton> self(this);
    // However the popup goes (a choice, a click outside), the menu is closed.
    m_popover = new TabPopover(
        makeMenu(),
        [self] {
            if (!self) return;
            self->m_showMenu = false;
            // The frame deletes itself later; a click Qt hands on to the
            // button right after must already open a new one.
            self->m_popover = nullptr;
            // Set by eventFilter when the closing press hit this button; it is cleared before the
            // reopen is queued, so one press reopens the menu once.
            if (self->m_reopenAfterClose) {
                self->m_reopenAfterClose = false;
                // After Qt has finished closing this popup.
                QMetaObject::invokeMethod(
                    self.data(),
                    [self] {
                        if (self) self->setShowMenu(true);
                    },
                    Qt::QueuedConnection);
            }
        },
        this);
    // With the replay off, the reopen path in the close callback is the only way a press on the
    // button during an open menu opens it again.
    m_popover->setAttribute(Qt::WA_NoMouseReplay);
    // Lets eventFilter see the press that will close the popup.
    m_popover->installEventFilter(this);
    m_popover->showBelow(*this);
}

QWidget* HeaderMenuButton::makeMenu() {
    // A new menu is built for each opening: 160 wide, rows flush with no margins or spacing, and a
    // divider between each pair of rows.
    auto* menu = new QWidget;
    menu->setFixedWidth(menuWidth);
    auto* column = new QVBoxLayout(menu);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Each row's action holds the model through a guarded pointer, so a choice made after the
    // model is gone does nothing.
    QPointer<CorvantileAppModel> model(&m_model);
    column->addWidget(
        new MenuButton(QStringLiteral("新增文本"), QStringLiteral("plus.square"), [this, model] {
            choose([model] {
                if (model) model->startNewText();
            });
        }));
    column->addWidget(makeDivider(menu));
    column->addWidget(
        new MenuButton(QStringLiteral("设置"), QStringLiteral("gearshape"), [this, model] {
            choose([model] {
                // The settings and quit hooks are optional callables; when one is unset, the
                // choice only closes the menu.
                if (model && model->requestOpenSettings) model->requestOpenSettings();
            });
        }));
    column->addWidget(makeDivider(menu));
    column->addWidget(
        new MenuButton(QStringLiteral("关闭软件"), QStringLiteral("power"), [this, model] {
            choose([model] {
                if (model && model->requestQuitApp) model->requestQuitApp();
            });
        }));
    return menu;
}

void HeaderMenuButton::choose(const std::function<void()>& action) {
    // The popup closes before the action runs, so settings or quit start with no menu left up.
    setShowMenu(false);
    action();
}

bool HeaderMenuButton::eventFilter(QObject* watched, QEvent* event) {
    // A popup sees every press while it is open, also those outside it.
    if (watched == m_popover && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        // The button's rectangle in global coordinates, to compare with a press that may lie
        // outside the popup.
        const QRect button(mapToGlobal(QPoint(0, 0)), size());
        // Every press overwrites the flag: a press inside a row sets it false, and a press on the
        // button sets it true.
        m_reopenAfterClose = button.contains(press->globalPosition().toPoint());
    }
    // The event is never swallowed; the popup still handles the press itself.
    return QAbstractButton::eventFilter(watched, event);
}

void HeaderMenuButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_isHovering = true;
    update();
}

void HeaderMenuButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_isHovering = false;
    update();
}

void HeaderMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (m_isHovering)
        painter.fillPath(RoundedShape::path(bounds, kCornerRadius),
                         Color::withOpacity(Color::label(), 0.08));
    // For the 28 square the centre is (14, 14), so the 13 × 13 symbol spans 7.5 to 20.5 on both
    // axes.
    const QRectF symbolRect(bounds.center() - QPointF(kSymbolSize / 2, kSymbolSize / 2),
                            QSizeF(kSymbolSize, kSymbolSize));
    SymbolIcon::paint(painter, symbolRect, QStringLiteral("line.3.horizontal"), Color::label());
}

}  // namespace corvantile
