/*
 * Shows the account state as three pages in a stacked layout: signed in (email and log-out
 * button), signed out (hint and login button), and a busy row while logging in. followState
 * switches between them on each AuthService stateChanged. followKeeping shows a warning notice on
 * the page it concerns. applyAppearance sets colours and symbol pixmaps, at construction and again
 * on application palette changes. Logging out goes through a window-modal confirmation box, after
 * which performLogout sends the request, ignores its outcome and ends the session locally.
 */
#include "Views/Auth/AccountCardBody.h"

#include "Account/Auth/AuthService.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/EmptyBody.h"
#include "Account/Network/LogoutResponseDTO.h"
#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace corvantile {

namespace {

constexpr qreal kSymbolSize = 14;

QLabel* makeLabel(const QString& text, qreal size, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ViewFont::system(size, weight));
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

void setSymbol(QLabel& label, const QString& name, const QColor& color) {
    label.setPixmap(SymbolIcon::pixmap(name, kSymbolSize, color, label.devicePixelRatioF()));
}

}  // namespace

AccountCardBody::AccountCardBody(AuthService& auth, std::function<void()> onLogin, QWidget* parent)
    : QWidget(parent), m_auth(auth), m_onLogin(std::move(onLogin)) {
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The pages must exist before applyAppearance, which looks up labels inside m_loggedIn and
    // m_loggedOut and restyles m_loginButton.
    m_loggedIn = makeLoggedInBody();
    m_loggedOut = makeLoggedOutBody();
    m_progress = makeProgressRow();
    m_stack->addWidget(m_loggedIn);
    m_stack->addWidget(m_loggedOut);
    m_stack->addWidget(m_progress);
    applyAppearance();
    connect(&m_auth, &AuthService::stateChanged, this, &AccountCardBody::followState);
    connect(&m_auth, &AuthService::sessionKeepingChanged, this, &AccountCardBody::followKeeping);
    // Called once directly so the current state and notice show at once, without waiting for a
    // signal.
    followState(m_auth.state());
    followKeeping();
}

AccountCardBody::~AccountCardBody() {
    delete m_confirmation;
}

namespace {

// The shape both account states share: the state's symbol beside a column of
// texts, then a row with the one button at the left.
struct StatusBody {
    QWidget* body;
    QVBoxLayout* texts;
};

// The mark label's object name is the symbol name: applyAppearance finds the label by that name
// and draws that symbol, so both must stay the same string.
StatusBody makeStatusBody(QWidget* parent, const QString& symbol) {
    auto* body = new QWidget(parent);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* mark = new QLabel(body);
    mark->setObjectName(symbol);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    row->addLayout(texts, 1);
    column->addLayout(row);
    return {body, texts};
}

QPushButton* addStatusButton(const StatusBody& status, const QString& title, qreal pointSize) {
    auto* button = new QPushButton(title, status.body);
    button->setFont(ViewFont::system(pointSize));
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(button);
    buttons->addStretch(1);
    // Relies on body's layout being the QVBoxLayout made by makeStatusBody. The button row and a
    // trailing stretch go below the symbol-and-texts row, keeping the content at the top.
    auto* column = static_cast<QVBoxLayout*>(status.body->layout());
    column->addLayout(buttons);
    column->addStretch(1);
    return button;
}

}  // namespace

// A warning under the texts: a mark and a title in orange, the explanation
// (what to do) below in the secondary colour, wrapped to the card's width.
AccountCardBody::Notice AccountCardBody::makeNotice(QWidget* parent) {
    // The box starts hidden and its texts empty; followKeeping fills and shows it. The title's
    // orange and the mark's pixmap come from applyAppearance.
    Notice notice;
    notice.box = new QWidget(parent);
    auto* column = new QVBoxLayout(notice.box);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(2);
    auto* heading = new QHBoxLayout();
    heading->setSpacing(4);
    notice.mark = new QLabel(notice.box);
    heading->addWidget(notice.mark, 0, Qt::AlignVCenter);
    notice.title = makeLabel(QString(), 12, QFont::Medium, notice.box);
    heading->addWidget(notice.title, 1, Qt::AlignVCenter);
    column->addLayout(heading);
    notice.detail = makeLabel(QString(), 11, QFont::Normal, notice.box);
    notice.detail->setWordWrap(true);
    m_secondaryLabels << notice.detail;
    column->addWidget(notice.detail);
    notice.box->hide();
    return notice;
}

QWidget* AccountCardBody::makeLoggedInBody() {
    const StatusBody status = makeStatusBody(this, QStringLiteral("checkmark.seal.fill"));
    m_emailLabel = makeLabel(QString(), 13, QFont::Medium, status.body);
    status.texts->addWidget(m_emailLabel);
    m_signedInNotice = makeNotice(status.body);
    status.texts->addWidget(m_signedInNotice.box);
    m_logoutButton = addStatusButton(status, QStringLiteral("退出登录"), 13);
    // The button only asks for confirmation; the logout itself starts from the dialog.
    connect(m_logoutButton, &QPushButton::clicked, this, &AccountCardBody::confirmLogout);
    return status.body;
}

QWidget* AccountCardBody::makeLoggedOutBody() {
    const StatusBody status =
        makeStatusBody(this, QStringLiteral("person.crop.circle.badge.exclamationmark"));
    status.texts->addWidget(makeLabel(QStringLiteral("未登录"), 13, QFont::Medium, status.body));
    QLabel* hint =
        makeLabel(QStringLiteral("登录后可使用工作区和同步能力。"), 11, QFont::Normal, status.body);
    m_secondaryLabels << hint;
    status.texts->addWidget(hint);
    m_signedOutNotice = makeNotice(status.body);
    status.texts->addWidget(m_signedOutNotice.box);
    m_loginButton = addStatusButton(status, QStringLiteral("登录"), 11);
    connect(m_loginButton, &QPushButton::clicked, this, [this] {
        if (m_onLogin) m_onLogin();
    });
    return status.body;
}

QWidget* AccountCardBody::makeProgressRow() {
    auto* body = new QWidget(this);
    body->setFixedHeight(60);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    auto* indicator = new QProgressBar(body);
    // A range of 0 to 0 makes QProgressBar an indeterminate busy indicator.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(48, 6);
    row->addWidget(indicator, 0, Qt::AlignVCenter);
    QLabel* text = makeLabel(QStringLiteral("正在登录…"), 12, QFont::Normal, body);
    m_secondaryLabels << text;
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return body;
}

void AccountCardBody::applyAppearance() {
    // Pixmaps are rendered with the current colours and device pixel ratio, which is why this runs
    // again on each palette change.
    for (QLabel* label : std::as_const(m_secondaryLabels))
        setTextColor(*label, Color::secondaryLabel());
    if (auto* seal = m_loggedIn->findChild<QLabel*>(QStringLiteral("checkmark.seal.fill")))
        setSymbol(*seal, seal->objectName(), Color::shelfAccent());
    if (auto* badge = m_loggedOut->findChild<QLabel*>(
            QStringLiteral("person.crop.circle.badge.exclamationmark")))
        setSymbol(*badge, badge->objectName(), Color::secondaryLabel());
    for (const Notice* notice : {&m_signedInNotice, &m_signedOutNotice}) {
        setTextColor(*notice->title, Color::systemOrange());
        notice->mark->setPixmap(SymbolIcon::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                                   11, Color::systemOrange(),
                                                   notice->mark->devicePixelRatioF()));
    }
    // The prominent sign-in button: white text on the accent.
    QPalette palette = m_loginButton->palette();
    palette.setColor(QPalette::Button, Color::systemAccent());
    palette.setColor(QPalette::ButtonText, Qt::white);
    m_loginButton->setPalette(palette);
}

void AccountCardBody::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The base class handles the event first, then every colour and pixmap is redone.
    if (event->type() == QEvent::ApplicationPaletteChange) applyAppearance();
}

QWidget* AccountCardBody::currentBody() const {
    return m_stack->currentWidget();
}

bool AccountCardBody::showsLogoutConfirm() const {
    return m_confirmation && m_confirmation->isVisible();
}

void AccountCardBody::followState(const AuthServiceState& state) {
    switch (state.kind()) {
        case AuthServiceState::Kind::loggedIn:
            // Relies on credentials() being set whenever the kind is loggedIn.
            m_emailLabel->setText(state.credentials()->email);
            m_stack->setCurrentWidget(m_loggedIn);
            break;
        case AuthServiceState::Kind::loggingIn:
            m_stack->setCurrentWidget(m_progress);
            break;
        case AuthServiceState::Kind::loggedOut:
            m_stack->setCurrentWidget(m_loggedOut);
            break;
    }
}

void AccountCardBody::followKeeping() {
    const AuthService::SessionKeeping keeping = m_auth.sessionKeeping();
    // Each notice belongs to the body it explains.
    const auto show = [keeping](const Notice& notice, AuthService::SessionKeeping own) {
        // With onlyInMemory, the signed-in notice gets its title and detail and is shown while the
        // signed-out one is cleared and hidden. notRemoved does the reverse, and any other value
        // hides both.
        const bool shown = keeping == own;
        notice.title->setText(shown ? AuthService::sessionKeepingTitle(keeping) : QString());
        notice.detail->setText(shown ? AuthService::sessionKeepingDetail(keeping) : QString());
        notice.box->setVisible(shown);
    };
    show(m_signedInNotice, AuthService::SessionKeeping::onlyInMemory);
    show(m_signedOutNotice, AuthService::SessionKeeping::notRemoved);
}

QString AccountCardBody::noticeText() const {
    for (const Notice* notice : {&m_signedInNotice, &m_signedOutNotice}) {
        // isVisibleTo(this) is false for a notice on a page the stacked layout has hidden, so only
        // the notice of the page now shown is returned. Its title and detail are joined by a
        // newline. The result is empty when neither is visible.
        if (notice->box->isVisibleTo(this) && !notice->title->text().isEmpty())
            return notice->title->text() + QLatin1Char('\n') + notice->detail->text();
    }
    return {};
}

void AccountCardBody::confirmLogout() {
    // A box already on screen is not opened a second time.
    if (showsLogoutConfirm()) return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("确认退出登录?"));
    box->setText(QStringLiteral("确认退出登录?"));
    box->setInformativeText(QStringLiteral(
        "退出后工作区将不可使用。本地历史数据会保留,再次登录同一账号后可继续使用。"));
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QPushButton* quit = box->addButton(QStringLiteral("退出"), QMessageBox::DestructiveRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Window-modal and opened with open(), so this returns at once and the answer arrives through
    // buttonClicked.
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, this, [this, quit](QAbstractButton* clicked) {
        // Cancel, Escape or any other button just lets the box close.
        if (clicked != quit) return;
        // The logout button stays disabled while the request runs, so no second confirmation can
        // start it again.
        setBusy(true);
        performLogout();
    });
    m_confirmation = box;
    box->open();
}

void AccountCardBody::setBusy(bool busy) {
    m_isBusy = busy;
    m_logoutButton->setEnabled(!busy);
}

QCoro::Task<> AccountCardBody::performLogout() {
    // The coroutine resumes after the request, when this widget or the service may already be
    // destroyed, so both are guarded.
    QPointer<AccountCardBody> self(this);
    QPointer<AuthService> auth(&m_auth);
    // The request carries the session this run holds (the keyring's copy
    // is not needed: a lost or locked keyring still lets the server end the
    // session).
    try {
        auto request = m_auth.apiClient().performRequest<LogoutResponseDTO>(
            QStringLiteral("auth/logout"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
            AnyEncodable(EmptyBody{}), {}, true);
        co_await std::move(request);
    } catch (...) {
        // Whatever the server said, or failed to say: the user asked to
        // sign out, and this device signs out.
    }
    // Also when the settings window closed meanwhile: the sign-out was confirmed.
    if (auth) auth->finalizeLogout(LogoutReason::userInitiated);
    // Touches members only while this widget still exists.
    if (self) setBusy(false);
}

}  // namespace corvantile
