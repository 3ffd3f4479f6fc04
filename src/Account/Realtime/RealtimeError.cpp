/*
 * Builds the realtime errors and maps an upgrade's HTTP status to the error kind the reconnect
 * loop acts on.
 */
#include "Account/Realtime/RealtimeError.h"

namespace corvantile {

RealtimeError::RealtimeError(Kind kind, QString reason)
    : m_kind(kind), m_reason(std::move(reason)) {
    // Indexed by Kind, so the order must follow the enum's; for example, accountForbidden, value
    // 2, gives "RealtimeError.accountForbidden".
    static const char* const names[] = {"transport", "needsRefresh", "accountForbidden",
                                        "terminated"};
    m_what = std::string("RealtimeError.") + names[int(kind)];
    if (!m_reason.isEmpty()) m_what += "(" + m_reason.toStdString() + ")";
}

RealtimeError RealtimeError::forUpgradeStatus(std::optional<int> status) {
    if (!status) return transport(QStringLiteral("receive"));
    if (*status == 401) return needsRefresh();
    if (*status == 403) return accountForbidden();
    return transport(QStringLiteral("upgrade-status"));
}

}  // namespace corvantile
