#include "Views/Settings/SettingsAccountAndDataCards.h"

#include "Views/Settings/SettingsView.h"

namespace corvantile {

void installAccountAndDataCards(SettingsView&) {}

}  // namespace corvantile
