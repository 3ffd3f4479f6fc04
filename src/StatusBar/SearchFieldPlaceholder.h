#pragma once

#include <QLineEdit>

namespace corvantile {

class CorvantileAppModel;

// The panel header's stand-in until the header row takes its place: one
// line edit, named "searchField", bound both ways to the model's search
// text. The panel's key monitor reads its caret like the real field's.
class SearchFieldPlaceholder final : public QLineEdit {
    Q_OBJECT

public:
    explicit SearchFieldPlaceholder(CorvantileAppModel& model, QWidget* parent = nullptr);

private:
    CorvantileAppModel& m_model;
};

}  // namespace corvantile
