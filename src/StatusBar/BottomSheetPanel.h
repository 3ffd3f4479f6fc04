#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class QVariantAnimation;

namespace corvantile {

// The window of the bottom sheet: frameless, above every window, on every
// desktop, without a taskbar entry, and left alone by the window manager
// (override-redirect), so showing it never makes it the active window. It is
// transparent itself; everything it shows lives in one content host that
// fills it, and the slides move that host, never the window.
//
// The host holds one root view, which setContentWidget() replaces (the panel
// views drop in there).
class BottomSheetPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int slideUpMs = 260;
    static constexpr int slideDownMs = 160;

    explicit BottomSheetPanel(QWidget* parent = nullptr);
    ~BottomSheetPanel() override;

    // The frame on a screen with the full geometry `screen` (not its
    // available area): full width at the bottom edge, as high as the smaller
    // of 65 % of the screen (rounded) and `panelHeight`, plus the permission
    // banner's height while keystrokes cannot be posted. An empty screen gives
    // the empty rectangle.
    static QRect frameFor(const QRect& screen, double panelHeight, bool accessibilityTrusted);

    QWidget* contentHost() const { return m_host; }
    // Replaces the root view; the previous one is deleted. The panel owns
    // `content`.
    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return m_content; }

    // Maps the panel (when hidden) and slides the content up from below the
    // bottom edge; while it slides down, up again from where it is, and the
    // panel stays mapped.
    void showSlidingUp();
    // Slides the content down, then unmaps the panel and puts the content
    // back in place.
    void slideDownAndHide();
    // Ends any slide at once with the content in place; a pending unmap is
    // dropped.
    void stopSlide();
    bool isSliding() const;
    bool isSlidingDown() const { return m_hidingAfterSlide; }

signals:
    // The slide down ended and the panel is unmapped.
    void slidDown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Without a compositor the window is cut to the sheet's drawn outline.
    void updateOutline();
    void slide(int from, int to, int durationMs, const QEasingCurve& curve);
    void onSlideFinished();

    QWidget* m_host;
    QPointer<QWidget> m_content;
    QVariantAnimation* m_slide;
    bool m_hidingAfterSlide = false;
};

}  // namespace corvantile
