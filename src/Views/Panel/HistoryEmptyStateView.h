#pragma once

#include <QString>
#include <QWidget>

class QPainter;

namespace corvantile {

class AppIconMark;

// What the panel shows in place of the card strip when nothing is there: the
// application icon and two centred lines, saying either that nothing has been
// copied yet or that the search found nothing. The hint keeps to one line of
// at most 420 pixels: it first shrinks (down to 0.85 of its size), then is
// cut short with an ellipsis.
//
// While the history cannot be read it says so instead, never "nothing
// copied": a warning symbol, the problem's title, and what happened and what
// to do, wrapped over as many lines as it needs (it names the data folder).
class HistoryEmptyStateView final : public QWidget {
    Q_OBJECT

public:
    explicit HistoryEmptyStateView(bool isSearching = false, QWidget* parent = nullptr);

    bool isSearching() const { return m_isSearching; }
    void setIsSearching(bool searching);

    // The unreadable history's texts; cleared by clearProblem().
    void setProblem(const QString& title, const QString& hint);
    void clearProblem();
    bool showsProblem() const { return m_showsProblem; }

    QString title() const;
    QString hint() const;
    static QString title(bool isSearching);
    static QString hint(bool isSearching);

    // How the hint is drawn at the current width: its text (elided or not)
    // and pixel size.
    struct HintLayout {
        QString text;
        int pixelSize = 0;
        int width = 0;
    };
    HintLayout hintLayout() const;
    AppIconMark& iconMark() const { return *m_icon; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect contentRect() const;
    int blockHeight() const;
    int blockTop() const;

    void paintProblem(QPainter& painter);
    QRect problemHintRect(int top) const;

    bool m_isSearching;
    bool m_showsProblem = false;
    QString m_problemTitle;
    QString m_problemHint;
    AppIconMark* m_icon = nullptr;
};

}  // namespace corvantile
