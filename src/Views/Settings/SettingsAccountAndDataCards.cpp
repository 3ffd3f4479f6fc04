/*
 * Fills a settings view with its account and data entries and with its import and export overlays.
 * installAccountAndDataCards reads the model and the view's environment once and builds each card
 * or banner. It wraps cards in a settings card and banners in a SettingsBanner, and hands them to
 * setEntry under fixed SettingsEntry keys; the overlays go into the view's overlay stack under
 * SettingsOverlaySlot keys. The view must already hold its model, environment and accessibility
 * trust when this runs.
 */
#include "Views/Settings/SettingsAccountAndDataCards.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Settings/AccessibilityCard.h"
#include "Views/Settings/AccountCard.h"
#include "Views/Settings/EncryptionKeyCard.h"
#include "Views/Settings/ImportExportCard.h"
#include "Views/Settings/ImportExportOverlays.h"
#include "Views/Settings/NotificationCards.h"
#include "Views/Settings/PrivacyPasswordCard.h"
#include "Views/Settings/SettingsBanner.h"
#include "Views/Settings/SettingsCard.h"
#include "Views/Settings/SettingsEntry.h"
#include "Views/Settings/SettingsOverlaySlot.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/VersionCard.h"

#include <QHBoxLayout>

namespace corvantile {

namespace {

SettingsBanner* banner(QWidget* content) {
    auto* frame = new SettingsBanner;
    // Stretch 1 lets the content fill the banner's row.
    frame->contentLayout()->addWidget(content, 1);
    return frame;
}

}  // namespace

void installAccountAndDataCards(SettingsView& view) {
    CorvantileAppModel& model = view.model();
    const SettingsViewEnvironment& env = view.environment();
    Clock& clock = env.clock;

    // Only the version-related parts of the environment are passed to the version card.
    VersionCard::Environment versionEnvironment{env.latestVersion, env.clientAppVersion,
                                                env.sitePageURL, env.openURL};
    view.setEntry(SettingsEntry::appUpdateCard,
                  settingsCard(new VersionCard(std::move(versionEnvironment))));

    view.setEntry(SettingsEntry::shortcutHintBanner, banner(new ShortcutHintBanner(model)));

    auto* accessibility = new AccessibilityCard(
        model, view.accessibilityTrusted(),
        AccessibilityCard::Trust{env.isProcessTrusted, env.requestAccessibilityTrust});
    // Trust changes found by the card are pushed into the view's state; the connection ends when
    // either object is destroyed.
    QObject::connect(accessibility, &AccessibilityCard::trustChanged, &view,
                     &SettingsView::setAccessibilityTrusted);
    view.setEntry(SettingsEntry::accessibilityCard,
                  settingsCard(accessibility, SettingsCard::Tint::alert));

    view.setEntry(SettingsEntry::notificationSuggestBanner,
                  banner(new NotificationSuggestBanner(model)));
    view.setEntry(SettingsEntry::accountCard, settingsCard(new AccountCard(model)));
    view.setEntry(
        SettingsEntry::privacyPasswordCard,
        settingsCard(new PrivacyPasswordCard(model.passwordService(), model.persistence(), clock)));
    // The pasteboard, clipboard monitor, key store and clock are bundled once here and handed to
    // the encryption key card.
    RecoveryCodeClipboard::Parts clipboard{model.pasteboard(), model.clipboardMonitor(),
                                           &model.keys(), &clock};
    view.setEntry(
        SettingsEntry::encryptionKeyCard,
        settingsCard(new EncryptionKeyCard(model.passwordService(), model.keys(), clipboard)));
    view.setEntry(SettingsEntry::notificationsCard, settingsCard(new NotificationsCard(model)));
    view.setEntry(SettingsEntry::importCard, settingsCard(new ImportExportCard(model)));

    // Each import and export step has its own slot. The instruction overlays share the clock with
    // the cards, and the two progress overlays differ only in their titles.
    OverlayStack& overlays = view.overlays();
    overlays.setContent(
        SettingsOverlaySlot::importInstruction,
        new TransferInstructionOverlay(model, TransferInstructionOverlay::Kind::importing, clock));
    overlays.setContent(SettingsOverlaySlot::importReady,
                        new ImportReadyOverlay(model, env.openURL));
    overlays.setContent(SettingsOverlaySlot::importProgress,
                        new TransferProgressOverlay(QStringLiteral("正在导入...")));
    overlays.setContent(
        SettingsOverlaySlot::exportInstruction,
        new TransferInstructionOverlay(model, TransferInstructionOverlay::Kind::exporting, clock));
    overlays.setContent(SettingsOverlaySlot::exportPlaintextConfirm,
                        new ExportPlaintextConfirmOverlay(model));
    overlays.setContent(SettingsOverlaySlot::exportProgress,
                        new TransferProgressOverlay(QStringLiteral("正在导出...")));
}

}  // namespace corvantile
