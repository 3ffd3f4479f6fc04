#pragma once

#include "Account/Network/LatestVersionDTO.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QPushButton;

namespace corvantile {

class CardText;

// The settings window's first card, "版本与更新": the running version, the
// newest published one for this platform with a badge saying whether it is
// newer, a button to the download page when it is, and a link to the site.
// Each time the card comes on screen it asks the server once (never two
// questions at a time); a failed question keeps what the card showed and is
// logged by its error code only. GUI thread.
class VersionCard final : public QWidget {
    Q_OBJECT

public:
    // The platform name the server knows this program by.
    static inline const QString platform = QStringLiteral("linux");
    static inline const QString logPrefix =
        QStringLiteral("SettingsView.checkLatestVersion failed: ");

    struct Environment {
        // The newest published version. None: AppAPI for `platform` through
        // the process's API client.
        std::function<QCoro::Task<LatestVersionDTO>()> latestVersion;
        // The running version. None: DeviceInfoStore::clientAppVersion().
        std::function<QString()> clientAppVersion;
        // A page of the server's site. None: APIClient::sitePageURL.
        std::function<std::optional<QUrl>(const QString& pagePath)> sitePageURL;
        // Opens an address in the browser. None: QDesktopServices::openUrl.
        std::function<void(const QUrl&)> openURL;
    };

    explicit VersionCard(Environment environment = {}, QWidget* parent = nullptr);
    ~VersionCard() override;

    // -1 when `a` is older than `b`, 0 when equal, 1 when newer; missing
    // parts count as 0 and parts compare as numbers.
    static int compareVersion(const QString& a, const QString& b);
    // The numbers of a version: "v" and blanks trimmed at both ends, split at
    // dots (empty pieces dropped), each piece its leading decimal digits (0
    // when there are none or they do not read as a 64-bit number).
    static QList<qint64> parts(const QString& version);
    // A version as shown: trimmed of blanks and tabs, with a lower-case "v"
    // in front unless it begins with one.
    static QString versionLabel(const QString& version);

    // Asks the server once unless a question is under way.
    QCoro::Task<> checkLatestVersion();
    void openDownloadPage();
    void openOfficialSite();

    const std::optional<QString>& latestVersion() const { return m_latestVersion; }
    bool isCheckingUpdate() const { return m_isCheckingUpdate; }

    // For tests and screenshots.
    CardText* currentVersionText() const { return m_currentVersion; }
    CardText* latestVersionText() const { return m_latestText; }
    CardText* badge() const { return m_badge; }
    QPushButton* updateButton() const { return m_updateButton; }
    QPushButton* siteButton() const { return m_siteButton; }

signals:
    // A check ended (answered or failed).
    void checkFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QString clientAppVersion() const;
    void openPage(const QString& path);

    Environment m_environment;
    std::optional<QString> m_latestVersion;
    bool m_isCheckingUpdate = false;
    std::optional<QCoro::Task<>> m_check;

    CardText* m_currentVersion = nullptr;
    CardText* m_latestText = nullptr;
    CardText* m_badge = nullptr;
    QPushButton* m_updateButton = nullptr;
    QPushButton* m_siteButton = nullptr;
};

}  // namespace corvantile
