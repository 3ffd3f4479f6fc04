#pragma once

#include <QWidget>

class QHBoxLayout;

namespace corvantile {

// The frame of the settings window's banners (the hot-key hint and the
// notification suggestion): the content in a row (8 apart, vertically
// centred) padded 14 left and right and 10 above and below, on a rounded
// rectangle (radius 10) filled with the control background at 50 % and
// outlined 1 pixel inside its edge in the accent colour at 15 %.
class SettingsBanner final : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 10;

    explicit SettingsBanner(QWidget* parent = nullptr);

    // Where the banner's content goes, left to right.
    QHBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* m_layout;
};

}  // namespace corvantile
