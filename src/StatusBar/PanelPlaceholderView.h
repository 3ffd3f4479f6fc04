#pragma once

#include <QWidget>

class QLineEdit;

namespace corvantile {

class CorvantileAppModel;

// The panel's root until the panel views take its place: a plain sheet with
// rounded top corners and one line edit that stands in for the search field,
// bound both ways to the model's search text. Like the real root it closes
// the panel after each copy (the model's onCopyComplete).
class PanelPlaceholderView final : public QWidget {
    Q_OBJECT

public:
    explicit PanelPlaceholderView(CorvantileAppModel& model, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_searchField; }
    // The sheet's colour: the window colour of the current palette.
    QColor sheetColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CorvantileAppModel& m_model;
    QLineEdit* m_searchField;
};

}  // namespace corvantile
