/*
 * Keeps a line edit and the model's search text in step both ways: the user's edits go to the
 * model, and model changes are copied back into the field.
 */
#include "StatusBar/SearchFieldPlaceholder.h"

#include "Services/AppModel/CorvantileAppModel.h"

namespace corvantile {

SearchFieldPlaceholder::SearchFieldPlaceholder(CorvantileAppModel& model, QWidget* parent)
    : QLineEdit(parent), m_model(model) {
    setObjectName(QStringLiteral("searchField"));
    setText(model.searchText());
    connect(this, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setSearchText(text); });
    connect(&model, &CorvantileAppModel::changed, this, [this] {
        // Compares first so that the model's echo of this field's own edit does not call setText,
        // which would move the caret.
        if (text() != m_model.searchText()) setText(m_model.searchText());
    });
}

}  // namespace corvantile
