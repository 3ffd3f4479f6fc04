#pragma once

#include <QWidget>

namespace corvantile {

// The box around one of the editor's fields: the control background in a
// rounded rectangle (radius 8), a 1-pixel inner stroke in the separator
// colour (red at half opacity while alerting), and 10 pixels of padding
// around the field it holds.
class EditorFieldFrame final : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 10;
    static constexpr qreal cornerRadius = 8;

    // Takes `field` as its only child.
    explicit EditorFieldFrame(QWidget* field, QWidget* parent = nullptr);

    bool isAlert() const { return m_alert; }
    void setAlert(bool alert);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_alert = false;
};

}  // namespace corvantile
