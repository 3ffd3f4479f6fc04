#pragma once

#include "AppModel/RetentionShortenRequest.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace corvantile {

class FilledButton;

// The confirmation before a shorter retention deletes temporary items: a
// dim layer (black at 45 %) over the whole window, whose click cancels, and
// a centred panel at most 320 wide (window colour at 97 %, radius 14, a
// shadow of black at 30 %, blur 12, 4 down) with the clock symbol, the
// question with the number of items, the warning and the buttons "取消"
// and "删除".
class RetentionShortenConfirmOverlay final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelMaximumWidth = 320;
    static constexpr qreal panelRadius = 14;

    RetentionShortenConfirmOverlay(std::function<void()> onConfirm, std::function<void()> onCancel,
                                   QWidget* parent = nullptr);

    // Shows the request's count; called whenever the request changes.
    void setRequest(const RetentionShortenRequest& request);
    static QString questionText(qint64 count);

    FilledButton* cancelButton() const { return m_cancel; }
    FilledButton* confirmButton() const { return m_confirm; }
    QString question() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placePanel();

    std::function<void()> m_onConfirm;
    std::function<void()> m_onCancel;
    QWidget* m_panel;
    QLabel* m_question;
    FilledButton* m_cancel;
    FilledButton* m_confirm;
    bool m_pressOnDim = false;
};

}  // namespace corvantile
