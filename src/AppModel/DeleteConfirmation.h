#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace corvantile {

// The delete overlay's question "delete this card?": the id of the card it
// asks about, with its own change notice (sent only when it changed).
class DeleteConfirmation final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<QString>& pendingDeleteId() const { return m_pendingId; }
    void setPendingDeleteId(std::optional<QString> id);
    // Closes the question, giving the card it asked about; none while closed.
    std::optional<QString> take();

signals:
    void pendingDeleteIdChanged();

private:
    std::optional<QString> m_pendingId;
};

}  // namespace corvantile
