#pragma once

#include "Platform/Clock.h"

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace corvantile {

class AppIconMark;
class CorvantileAppModel;
class GroupTabBarView;

// The top row of the history panel: the icon mark (24 × 24) and the name
// "Corvantile", the group tab bar with the search field, a stretch of at
// least 4 pixels, and at the right the places of the sync button and the
// menu button, 9 pixels apart, which it fills with HeaderSyncButton and
// HeaderMenuButton. The tab bar may take half the header's
// width once the header has been laid out (no limit before).
class HistoryPopoverHeaderView final : public QWidget {
    Q_OBJECT

public:
    // The space between the row's items, also between the two buttons.
    static constexpr int spacing = 9;

    // `clock` times the tab bar's delays; it must outlive the header.
    HistoryPopoverHeaderView(CorvantileAppModel& model, Clock& clock, QWidget* parent = nullptr);

    // The measured width of the row; 0 before the first layout.
    qreal headerWidth() const { return m_headerWidth; }
    GroupTabBarView& tabBar() const { return *m_tabBar; }
    AppIconMark& iconMark() const { return *m_icon; }
    QLabel& titleLabel() const { return *m_title; }

    // The buttons at the right end, put in by their own views; a previous
    // one is deleted. Null leaves the place empty.
    void setSyncButton(QWidget* button);
    void setMenuButton(QWidget* button);
    QWidget* syncButton() const { return m_syncButton; }
    QWidget* menuButton() const { return m_menuButton; }

signals:
    // The tab bar's frames in window coordinates, by group id.
    void groupTabFramesChanged(const QHash<QString, QRectF>& frames);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButton(QPointer<QWidget>& place, QWidget* button, int index);

    CorvantileAppModel& m_model;
    qreal m_headerWidth = 0;
    QHBoxLayout* m_row = nullptr;
    AppIconMark* m_icon = nullptr;
    QLabel* m_title = nullptr;
    GroupTabBarView* m_tabBar = nullptr;
    QPointer<QWidget> m_syncButton;
    QPointer<QWidget> m_menuButton;
};

}  // namespace corvantile
