/*
 * Keeps the sign-in panel's visibility flag and emits isVisibleChanged only when setVisible
 * actually changes it.
 */
#include "Views/Auth/LoginWindowVisibility.h"

namespace corvantile {

void LoginWindowVisibility::setVisible(bool visible) {
    if (m_isVisible == visible) return;
    m_isVisible = visible;
    emit isVisibleChanged(visible);
}

}  // namespace corvantile
