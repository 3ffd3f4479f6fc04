#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvantile {

// The small floating frame in which a group tab shows its menu or its
// delete confirmation: a popup window below the tab, centred on it, drawn as
// a rounded card in the window colour with a hairline and a soft shadow. Like
// every popup it closes on a click outside it; `onClosed` runs once, however
// it closed.
class TabPopover final : public QWidget {
    Q_OBJECT

public:
    // Takes `content` as its only child.
    TabPopover(QWidget* content, std::function<void()> onClosed, QWidget* parent = nullptr);
    ~TabPopover() override;

    QWidget* content() const { return m_content; }
    // Shows the frame below `anchor`, centred horizontally on it, kept on
    // the anchor's screen.
    void showBelow(QWidget& anchor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF cardRect() const;
    void notifyClosed();

    QPointer<QWidget> m_content;
    std::function<void()> m_onClosed;
};

}  // namespace corvantile
