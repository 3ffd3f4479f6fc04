#pragma once

#include <QString>

namespace corvantile {

// A message the user acknowledges with the one button "确认": the outcome of
// an import or an export.
struct ModalAlert {
    enum class Style {
        informational,
        warning,  // something failed
    };

    static inline const QString buttonTitle = QStringLiteral("确认");

    QString messageText;      // the headline
    QString informativeText;  // the details below it
    Style style = Style::informational;

    friend bool operator==(const ModalAlert&, const ModalAlert&) = default;
};

}  // namespace corvantile
