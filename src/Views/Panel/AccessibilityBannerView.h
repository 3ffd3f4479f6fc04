#pragma once

#include <QWidget>

#include <functional>

namespace corvantile {

class FilledButton;

// The warning strip shown while the program may not post keystrokes, which
// the shortcuts and the automatic paste need: a red warning symbol, two lines
// of text and the action "去授权", which opens the settings window. It
// decides nothing itself; whether it shows, and the permission check that
// removes it, belong to the history menu view, which learns from
// appeared() and disappeared() when the banner is on screen.
class AccessibilityBannerView final : public QWidget {
    Q_OBJECT

public:
    explicit AccessibilityBannerView(std::function<void()> onOpenSettings,
                                     QWidget* parent = nullptr);

    FilledButton& actionButton() const { return *m_action; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void appeared();
    void disappeared();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int textBlockHeight() const;

    std::function<void()> m_onOpenSettings;
    FilledButton* m_action = nullptr;
};

}  // namespace corvantile
