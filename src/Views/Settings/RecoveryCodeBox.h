#pragma once

#include <QString>
#include <QWidget>

namespace corvantile {

// The recovery code on screen: monospaced, wrapped at any character, on a
// rounded box. The text can be selected with the mouse (double-click or
// Ctrl+A selects all) but a selection is never published as the X11 PRIMARY
// selection, which every client on the display may read; Ctrl+C asks the
// owner to copy the selection through its own safe path. The box holds the
// only copy of the code it shows, and wipe() overwrites it.
class RecoveryCodeBox final : public QWidget {
    Q_OBJECT

public:
    explicit RecoveryCodeBox(QWidget* parent = nullptr);
    ~RecoveryCodeBox() override;

    // Takes the text; the caller should wipe its own copy.
    void setCode(const QString& code);
    // Overwrites the held text, then forgets it.
    void wipe();
    bool isEmpty() const { return m_code.isEmpty(); }
    // The code as held (tests).
    const QString& code() const { return m_code; }

    QString selectedText() const;
    void selectAll();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Ctrl+C with a selection.
    void copyRequested(const QString& selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int charactersPerLine(int width) const;
    int indexAt(const QPoint& point) const;
    QRect textRect() const;

    QString m_code;
    int m_anchor = 0;
    int m_cursor = 0;
};

}  // namespace corvantile
