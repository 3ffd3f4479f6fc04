#pragma once

#include <QString>
#include <QWidget>

namespace corvantile {

// The panel's toast: the message in white on a dark capsule with a soft
// shadow, 15 pixels below the top of its area and centred. It fills its
// overlay slot and only paints; clicks pass through. The text stays while
// the slot fades out after the message was cleared.
class ToastView final : public QWidget {
    Q_OBJECT

public:
    explicit ToastView(QWidget* parent = nullptr);

    const QString& message() const { return m_message; }
    // An empty text keeps the one shown, for the fade-out.
    void setMessage(const QString& message);

    // Where the capsule is drawn within the view.
    QRectF capsuleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_message;
};

}  // namespace corvantile
