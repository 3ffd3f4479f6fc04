#include "Views/Overlays/PasswordOverlay.h"

#include "AppModel/CorvantileAppModel.h"
#include "Services/PasswordService.h"
#include "Views/Overlays/PasswordPromptTable.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewAnimation.h"
#include "Views/Style/ViewFont.h"
#include "Views/Text/LineEditWipe.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace corvantile {

namespace {

// The shake's steps after the first, from the attempt.
constexpr std::pair<qint64, qreal> kShakeSteps[] = {{80, -8}, {160, 6}, {240, 0}};
constexpr int kShakeStepMs = 80;
constexpr int kErrorFadeMs = 200;

QColor grey(qreal opacity) {
    return QColor::fromRgbF(0.557f, 0.557f, 0.576f, float(opacity));
}

OverlayCard::Style promptStyle() {
    OverlayCard::Style style;
    style.backdropOpacity = 0.45;
    // A thick material: the window colour, slightly translucent.
    style.fill = Color::withOpacity(Color::windowBackground(), 0.92);
    style.border = Color::withOpacity(Color::label(), 0.08);
    return style;
}

QString fieldStyleSheet() {
    const auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alphaF());
    };
    return QStringLiteral(
               "QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px;"
               " padding: 9px; color: %3; }")
        .arg(rgba(grey(0.1)), rgba(grey(0.25)), rgba(Color::label()));
}

}  // namespace

PasswordOverlay::PasswordOverlay(const QString& icon, const QColor& iconColor, const QString& title,
                                 const QString& subtitle, CorvantileAppModel& model,
                                 std::function<void(const QString&)> onConfirm,
                                 std::function<void()> onCancel, Clock& clock, QWidget* parent)
    : OverlayCard(promptStyle(), parent),
      m_model(model),
      m_clock(clock),
      m_iconColor(iconColor),
      m_onConfirm(std::move(onConfirm)),
      m_onCancel(std::move(onCancel)) {
    auto* card = new QWidget;
    card->setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(14);
    column->addWidget(symbolLabel(icon, iconColor, 28));
    column->addWidget(textLabel(title, ViewFont::system(14, QFont::DemiBold), Color::label()));
    column->addWidget(textLabel(subtitle, ViewFont::system(11), Color::secondaryLabel()));
    column->addWidget(textLabel(QStringLiteral("回车确认 · Esc 取消"), ViewFont::system(10),
                                Color::tertiaryLabel()));

    // The field moves inside a holder of its own height, so the shake
    // leaves the card's layout alone.
    m_fieldHolder = new QWidget;
    m_field = new QLineEdit(m_fieldHolder);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(QStringLiteral("隐私密码"));
    m_field->setFont(ViewFont::system(13));
    m_field->setStyleSheet(fieldStyleSheet());
    m_field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_fieldHolder->setFixedHeight(m_field->sizeHint().height());
    m_fieldHolder->installEventFilter(this);
    column->addWidget(m_fieldHolder);

    m_error = textLabel(QStringLiteral("密码错误"), ViewFont::system(11, QFont::DemiBold),
                        Color::systemRed());
    m_error->hide();
    column->addWidget(m_error);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_cancel = button(QStringLiteral("取消"), Color::withOpacity(Color::label(), 0.7), grey(0.12));
    m_confirm = button(QStringLiteral("确认"), Qt::white, iconColor);
    for (FilledButton* b : {m_cancel, m_confirm}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(b, 1);
    }
    column->addLayout(row);
    setContent(card);

    connect(m_field, &QLineEdit::returnPressed, this, &PasswordOverlay::attemptConfirm);
    connect(m_confirm, &FilledButton::clicked, this, &PasswordOverlay::attemptConfirm);
    connect(m_cancel, &FilledButton::clicked, this, &PasswordOverlay::cancel);
}

PasswordOverlay* PasswordOverlay::fromSpec(const PasswordPromptSpec& spec,
                                           CorvantileAppModel& model, Clock& clock,
                                           QWidget* parent) {
    auto confirm = spec.onConfirm;
    auto cancel = spec.onCancel;
    return new PasswordOverlay(
        spec.icon, spec.iconColor(), spec.title, spec.subtitle, model,
        [&model, confirm](const QString& password) { confirm(model, password); },
        [&model, cancel] { cancel(model); }, clock, parent);
}

void PasswordOverlay::attemptConfirm() {
    if (m_isChecking || m_field->text().isEmpty()) return;
    // A buffer of its own, which the check overwrites when it is done: the
    // field overwrites its own now, and only onConfirm sees the text.
    QString password = PasswordService::ownCopy(m_field->text());
    forgetInput();
    auto checking = check(std::move(password));
    Q_UNUSED(checking);
}

QCoro::Task<> PasswordOverlay::check(QString password) {
    // fill() would detach and free the typed characters unwiped; this
    // overwrites the buffer itself.
    const PasswordService::WipeOnExit wipeOnExit(password);
    QPointer<PasswordOverlay> self(this);
    const quint64 departures = m_departures;
    const auto stillShown = [self, departures] { return self && self->m_departures == departures; };
    setChecking(true);
    // The check overwrites the string it is handed, and onConfirm still needs
    // the text: it gets a buffer of its own.
    auto verifying = m_model.passwordService().verifyOnWorker(PasswordService::ownCopy(password),
                                                              true, stillShown);
    const bool matched = co_await std::move(verifying);
    if (!stillShown()) co_return;
    setChecking(false);
    if (matched) {
        setShowError(false, false);
        if (m_onConfirm) m_onConfirm(password);
    } else {
        showWrongPassword();
    }
}

void PasswordOverlay::setChecking(bool checking) {
    m_isChecking = checking;
    // Read-only rather than disabled: the field keeps the keyboard focus, so
    // nothing typed meanwhile lands in the panel's search field.
    m_field->setReadOnly(checking);
    m_confirm->setEnabled(!checking);
    if (!checking && m_onScreen) m_field->setFocus(Qt::OtherFocusReason);
}

void PasswordOverlay::showWrongPassword() {
    setShowError(true, false);
    shakeTo(10);
    for (const auto& [delayMs, offset] : kShakeSteps)
        m_clock.singleShot(delayMs, this, [this, offset = offset] { shakeTo(offset); });
    m_clock.singleShot(errorMs, this, [this] { setShowError(false, true); });
}

void PasswordOverlay::cancel() {
    // A check still running is abandoned with the prompt.
    ++m_departures;
    setChecking(false);
    forgetInput();
    setShowError(false, false);
    if (m_onCancel) m_onCancel();
}

void PasswordOverlay::appear() {
    if (m_onScreen) return;
    m_onScreen = true;
    forgetInput();
    setShowError(false, false);
    ViewAnimation::stop(this, "shakeOffset");
    setShakeOffset(0);
    m_model.setActiveInputCount(m_model.activeInputCount() + 1);
    m_focusTimer = m_clock.singleShot(focusDelayMs, this, [this] {
        m_focusTimer.reset();
        m_field->setFocus(Qt::OtherFocusReason);
    });
}

void PasswordOverlay::disappear() {
    if (!m_onScreen) return;
    m_onScreen = false;
    // A check still running belongs to this showing only.
    ++m_departures;
    setChecking(false);
    if (m_focusTimer) m_clock.cancel(*m_focusTimer);
    m_focusTimer.reset();
    forgetInput();
    m_model.setActiveInputCount(std::max<qint64>(m_model.activeInputCount() - 1, 0));
}

void PasswordOverlay::forgetInput() {
    // Overwritten, not only dropped: a field emptied by setText() alone
    // leaves the typed password in freed memory. setText() also drops the
    // field's undo history, which clear() would keep.
    wipeLineEdit(*m_field);
}

void PasswordOverlay::setShakeOffset(qreal offset) {
    m_shakeOffset = offset;
    placeField();
}

void PasswordOverlay::shakeTo(qreal offset) {
    ViewAnimation::animate(this, "shakeOffset", offset, kShakeStepMs, ViewAnimation::easeInOut());
}

void PasswordOverlay::setShowError(bool shown, bool animated) {
    m_showError = shown;
    if (animated) {
        ViewAnimation::fade(m_error, shown, kErrorFadeMs);
    } else {
        m_error->setGraphicsEffect(nullptr);
        m_error->setVisible(shown);
    }
}

void PasswordOverlay::placeField() {
    m_field->setGeometry(m_fieldHolder->rect().translated(qRound(m_shakeOffset), 0));
}

void PasswordOverlay::hideEvent(QHideEvent* event) {
    OverlayCard::hideEvent(event);
    // The panel hid or went away (a click outside, the hot key, a paste,
    // the program quitting) while the prompt was up: what was typed goes
    // with it.
    forgetInput();
}

bool PasswordOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_fieldHolder && event->type() == QEvent::Resize) placeField();
    return OverlayCard::eventFilter(watched, event);
}

}  // namespace corvantile
