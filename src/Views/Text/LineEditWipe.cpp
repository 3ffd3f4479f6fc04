#include "Views/Text/LineEditWipe.h"

#include "Services/PasswordService.h"

#include <QLineEdit>

namespace corvantile {

void wipeLineEdit(QLineEdit& field) {
    // The copy shares the field's buffer.
    PasswordService::wipe(field.text());
    // setText() also drops the undo history, which holds typed characters.
    field.setText(QString());
}

}  // namespace corvantile
