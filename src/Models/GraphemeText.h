#pragma once

#include <QString>

namespace corvantile {

// Texts measured in user-perceived characters (grapheme clusters), as the
// cards count and cut them.
class GraphemeText {
public:
    GraphemeText() = delete;

    // The first `count` characters; looks only at a prefix of the text, so a
    // very long text costs what its start costs.
    static QString prefix(const QString& text, int count);
    static qsizetype count(const QString& text);
};

}  // namespace corvantile
