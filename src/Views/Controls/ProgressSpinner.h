#pragma once

#include <QWidget>

class QVariantAnimation;

namespace corvantile {

// An indeterminate circular progress indicator of the large size: twelve
// spokes fading round a circle, turning once a second while shown.
class ProgressSpinner final : public QWidget {
    Q_OBJECT

public:
    explicit ProgressSpinner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(side, side); }
    bool isSpinning() const;

    static constexpr int side = 32;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_turn = nullptr;
    int m_step = 0;
};

}  // namespace corvantile
