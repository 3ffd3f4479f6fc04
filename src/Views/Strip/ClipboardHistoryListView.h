#pragma once

#include "Views/Strip/CardListContentView.h"

#include <QWidget>

#include <memory>

namespace corvantile {

class CardListScrollCoordinator;
class CardListScrollView;
class ClipboardHistoryStore;
class CorvantileAppModel;

// The card strip: it takes all the space it is given, tells the app model how
// high that space is (listAvailableHeight, from which the card side follows)
// and how many whole cards fit its width (pageSize), and holds the scroll
// view with the strip's content.
class ClipboardHistoryListView final : public QWidget {
    Q_OBJECT

public:
    using Environment = CardListContentView::Environment;

    ClipboardHistoryListView(CorvantileAppModel& model, ClipboardHistoryStore& store,
                             Environment environment, QWidget* parent = nullptr);
    ~ClipboardHistoryListView() override;

    // Whole cards of side `cardSide` in `width`, at least 1:
    // floor((w − 28 + 10) ÷ (S + 10)).
    static qint64 pageSize(qreal width, qreal cardSide);
    qint64 pageSize(qreal width) const;

    CardListScrollCoordinator& scrollCoordinator() const { return *m_coordinator; }
    CardListScrollView& scrollView() const { return *m_scrollView; }
    CardListContentView& contentView() const { return *m_content; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onPanelHeightChanged();

    CorvantileAppModel& m_model;
    std::unique_ptr<CardListScrollCoordinator> m_coordinator;
    CardListScrollView* m_scrollView = nullptr;
    CardListContentView* m_content = nullptr;
    bool m_measured = false;
};

}  // namespace corvantile
