#pragma once

namespace corvantile {

class SettingsView;

// Fills the column entries and overlays that concern the account, its
// security and its data: the version card, the two banners, the
// Accessibility, account, privacy-password and encryption-key cards, the
// notifications card, the import and export card and its six overlays.
// Called once by the settings view while it is being built.
void installAccountAndDataCards(SettingsView& view);

}  // namespace corvantile
