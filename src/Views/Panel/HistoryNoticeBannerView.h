#pragma once

#include <QString>
#include <QWidget>

namespace corvantile {

// The strip above the cards that says copies were not saved: an orange
// warning symbol, a title and what to do, which may take two lines (it names
// the data folder). It shows what it is given; the history menu view shows
// it while the history store reports a run of copies that could not be
// written, and hides it once a copy is saved again.
class HistoryNoticeBannerView final : public QWidget {
    Q_OBJECT

public:
    explicit HistoryNoticeBannerView(QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& hint);
    const QString& title() const { return m_title; }
    const QString& hint() const { return m_hint; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect hintRect(int top) const;

    QString m_title;
    QString m_hint;
};

}  // namespace corvantile
