#pragma once

#include <QtGlobal>

#include <optional>

namespace corvantile {

// Where the selection of the card strip goes for each move, given the number
// of loaded cards. Nothing means the move does nothing: an empty strip, or a
// page move while the strip shows no whole card. A move that cannot go
// further keeps the selection where it is (it still counts as a move, so the
// strip scrolls the card into view).
class CardSelection {
public:
    CardSelection() = delete;

    static std::optional<qint64> next(qint64 index, qint64 count);
    static std::optional<qint64> previous(qint64 index, qint64 count);
    static std::optional<qint64> pageNext(qint64 index, qint64 count, qint64 pageSize);
    static std::optional<qint64> pagePrevious(qint64 index, qint64 count, qint64 pageSize);

    // The selection after cards were removed: unchanged while it still points
    // at a card, else the last card (0 for an empty strip).
    static qint64 afterRemoval(qint64 index, qint64 count);
};

}  // namespace corvantile
