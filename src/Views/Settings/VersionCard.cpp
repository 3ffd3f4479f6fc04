/*
 * Shows the running version and the newest published one with a newer-or-current badge, an update
 * button and a link to the site. Every visible state comes from refresh(), which reads
 * m_isCheckingUpdate and the last stored answer. checkLatestVersion sets the flag, awaits the
 * environment's fetcher or the app API, keeps any non-empty answer and calls refresh again. Each
 * show the program asks for starts a check, and the buttons open site pages through the
 * environment's hooks or the defaults.
 */
#include "Views/Settings/VersionCard.h"

#include "Account/Auth/DeviceInfoStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/AppAPI.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Platform/SystemLog.h"
#include "Views/Settings/CardRows.h"
#include "Views/Style/ViewFont.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace corvantile {

namespace {

const QString kChecking = QStringLiteral("检查中…");
const QString kNone = QStringLiteral("—");
const QString kNewer = QStringLiteral("有新版本");
const QString kCurrent = QStringLiteral("已是最新");

// Digits and semibold: the two version labels.
QFont versionFont() {
    QFont font = ViewFont::system(12, QFont::DemiBold);
    // With the TypeWriter hint, font matching leans toward a fixed-pitch face when it falls back.
    font.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    return font;
}

}  // namespace

VersionCard::VersionCard(Environment environment, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeCardHeader(QStringLiteral("arrow.down.circle.fill"),
                                     QStringLiteral("版本与更新"), CardTone::accent, this));

    auto* row = makeRow(12);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    auto* current = makeRow(6);
    current->addWidget(new CardText(QStringLiteral("当前版本"), 12, CardTone::secondary,
                                    QFont::Normal, false, this));
    m_currentVersion = new CardText(versionLabel(clientAppVersion()), 12, CardTone::primary,
                                    QFont::DemiBold, false, this);
    // Replaces the font CardText was built with by the version font.
    m_currentVersion->setFont(versionFont());
    current->addWidget(m_currentVersion);
    current->addStretch(1);
    lines->addLayout(current);

    auto* latest = makeRow(6);
    latest->addWidget(new CardText(QStringLiteral("最新版本"), 12, CardTone::secondary,
                                   QFont::Normal, false, this));
    m_latestText = new CardText(kNone, 12, CardTone::secondary, QFont::Normal, false, this);
    latest->addWidget(m_latestText);
    m_badge = new CardText(QString(), 12, CardTone::green, QFont::Normal, false, this);
    latest->addWidget(m_badge);
    latest->addStretch(1);
    lines->addLayout(latest);
    row->addLayout(lines);
    row->addStretch(1);

    m_updateButton = makeProminentButton(QStringLiteral("更新"), true, this);
    m_updateButton->setMinimumWidth(44);
    m_updateButton->setToolTip(QStringLiteral("打开官网下载页获取最新版本"));
    connect(m_updateButton, &QPushButton::clicked, this, &VersionCard::openDownloadPage);
    row->addWidget(m_updateButton);
    column->addLayout(row);

    column->addWidget(makeCardDivider(this));

    m_siteButton = new QPushButton(this);
    m_siteButton->setFlat(true);
    m_siteButton->setCursor(Qt::PointingHandCursor);
    m_siteButton->setToolTip(QStringLiteral("在浏览器中打开 Corvantile 官网"));
    m_siteButton->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    auto* link = makeRow(5);
    link->addWidget(new CardSymbol(QStringLiteral("globe"), 11, CardTone::accent, m_siteButton));
    auto* linkText = new CardText(QStringLiteral("访问官网"), 12, CardTone::accent, QFont::Normal,
                                  false, m_siteButton);
    linkText->setAttribute(Qt::WA_TransparentForMouseEvents);
    link->addWidget(linkText);
    link->addWidget(
        new CardSymbol(QStringLiteral("arrow.up.right"), 9, CardTone::accent, m_siteButton));
    m_siteButton->setLayout(link);
    // Every child ignores the mouse, so a click anywhere on the row reaches the button, which is
    // then fixed to the row's natural size.
    for (QWidget* child : m_siteButton->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_siteButton->setFixedSize(link->sizeHint());
    connect(m_siteButton, &QPushButton::clicked, this, &VersionCard::openOfficialSite);
    column->addWidget(m_siteButton, 0, Qt::AlignLeft);

    // Fills the labels before any check: latest shows the dash, and the badge and the update
    // button are hidden.
    refresh();
}

VersionCard::~VersionCard() = default;

QList<qint64> VersionCard::parts(const QString& version) {
    auto trimmable = [](QChar c) {
        return c == QLatin1Char('v') || c == QLatin1Char('V') || c == QLatin1Char(' ');
    };
    // Trims 'v', 'V' and spaces at both ends, splits on '.', drops empty pieces and keeps each
    // piece's leading number: "v1.10.2" gives 1, 10, 2; "1..3" gives 1, 3; "2.0beta" gives 2, 0;
    // "1.x" gives 1, 0.
    qsizetype begin = 0;
    qsizetype end = version.size();
    while (begin < end && trimmable(version[begin])) ++begin;
    while (end > begin && trimmable(version[end - 1])) --end;
    const QStringList pieces =
        version.mid(begin, end - begin).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    QList<qint64> numbers;
    for (const QString& piece : pieces) {
        // The leading run of characters that are numbers in the Unicode
        // sense; only ASCII digits read as a number, anything else gives 0.
        qsizetype length = 0;
        while (length < piece.size() && piece[length].isNumber()) ++length;
        bool ok = false;
        // A run too long for qint64 fails the conversion and also reads as 0.
        const qint64 value = piece.left(length).toLongLong(&ok, 10);
        bool ascii = true;
        for (qsizetype i = 0; i < length; ++i) ascii = ascii && piece[i].unicode() < 0x80;
        numbers.append(length > 0 && ok && ascii ? value : 0);
    }
    return numbers;
}

int VersionCard::compareVersion(const QString& a, const QString& b) {
    const QList<qint64> pa = parts(a);
    const QList<qint64> pb = parts(b);
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0"; pieces compare as numbers,
    // so "1.2" against "1.10" gives -1 (2 < 10).
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 x = i < pa.size() ? pa[i] : 0;
        const qint64 y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

QString VersionCard::versionLabel(const QString& version) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = version.size();
    while (begin < end && blank(version[begin])) ++begin;
    while (end > begin && blank(version[end - 1])) --end;
    const QString trimmed = version.mid(begin, end - begin);
    // Trims spaces and tabs and adds a lowercase 'v' unless one leads: " 1.4 " becomes "v1.4", and
    // "v2.0" stays as it is.
    return trimmed.startsWith(QLatin1Char('v')) ? trimmed : QStringLiteral("v") + trimmed;
}

QString VersionCard::clientAppVersion() const {
    return m_environment.clientAppVersion ? m_environment.clientAppVersion()
                                          : DeviceInfoStore::clientAppVersion();
}

void VersionCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only shows the program asks for start a check; the returned task is not awaited here.
    if (!event->spontaneous()) checkLatestVersion();
}

QCoro::Task<> VersionCard::checkLatestVersion() {
    // A running check makes this a no-op, so repeated shows never start a second request.
    if (m_isCheckingUpdate) co_return;
    m_isCheckingUpdate = true;
    // The checking text is shown before the first suspension.
    refresh();
    // The card may be deleted while the request is in flight; the guard is checked after the
    // await, before any member is touched.
    QPointer<VersionCard> self(this);
    std::optional<LatestVersionDTO> answer;
    try {
        if (m_environment.latestVersion) {
            answer = co_await m_environment.latestVersion();
        } else {
            answer = co_await AppAPI::latestVersion(platform, APIClient::shared());
        }
    } catch (const std::exception& error) {
        // The code only: a server's own text never reaches the log.
        SystemLog::log(logPrefix + SecurityLogSanitizer::errorCode(error));
    } catch (...) {
        SystemLog::log(logPrefix + SecurityLogSanitizer::errorCode(std::current_exception()));
    }
    if (!self) co_return;
    // A failed request or an empty version leaves the previous answer in place, so the labels fall
    // back to it, or to the dash when there is none.
    if (answer && !answer->version.isEmpty()) m_latestVersion = answer->version;
    m_isCheckingUpdate = false;
    refresh();
    // Emitted after a failure as well as after an answer.
    emit checkFinished();
}

void VersionCard::refresh() {
    m_currentVersion->setText(versionLabel(clientAppVersion()));
    // Computed only from a stored answer: current below latest means newer; equal or above means
    // current.
    const bool newer = m_latestVersion && compareVersion(clientAppVersion(), *m_latestVersion) < 0;
    if (m_isCheckingUpdate || !m_latestVersion) {
        m_latestText->setText(m_isCheckingUpdate ? kChecking : kNone);
        m_latestText->setFont(ViewFont::system(12));
        m_latestText->setTone(CardTone::secondary);
        m_badge->hide();
    } else {
        m_latestText->setText(versionLabel(*m_latestVersion));
        m_latestText->setFont(versionFont());
        m_latestText->setTone(CardTone::primary);
        m_badge->setText(newer ? kNewer : kCurrent);
        m_badge->setTone(newer ? CardTone::orange : CardTone::green);
        m_badge->show();
    }
    // From the last answer alone: a button shown stays while a new check runs.
    m_updateButton->setVisible(newer);
}

void VersionCard::openPage(const QString& path) {
    const std::optional<QUrl> address =
        m_environment.sitePageURL ? m_environment.sitePageURL(path) : APIClient::sitePageURL(path);
    // With no address, no page is opened.
    if (!address) return;
    if (m_environment.openURL) {
        m_environment.openURL(*address);
    } else {
        QDesktopServices::openUrl(*address);
    }
}

void VersionCard::openDownloadPage() {
    openPage(QStringLiteral("/download.html"));
}

void VersionCard::openOfficialSite() {
    openPage(QStringLiteral("/"));
}

}  // namespace corvantile
