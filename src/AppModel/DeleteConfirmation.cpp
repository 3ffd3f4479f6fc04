/*
 * Holds the id of the card the delete question is about and announces only real changes; take
 * reads it and closes the question.
 */
#include "AppModel/DeleteConfirmation.h"

#include "AppModel/ChangedValue.h"

namespace corvantile {

void DeleteConfirmation::setPendingDeleteId(std::optional<QString> id) {
    if (assignIfChanged(m_pendingId, std::move(id))) emit pendingDeleteIdChanged();
}

std::optional<QString> DeleteConfirmation::take() {
    // Copied first, because setPendingDeleteId empties m_pendingId.
    std::optional<QString> id = m_pendingId;
    setPendingDeleteId(std::nullopt);
    return id;
}

}  // namespace corvantile
