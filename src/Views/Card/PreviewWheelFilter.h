#pragma once

#include <QObject>

namespace corvantile {

class PreviewScrollProxy;

// While it lives, every wheel event of the application goes to the preview's
// text through the proxy and nowhere else: with a text preview open, the
// strip beneath must not scroll. Installed on the application when made,
// removed when destroyed.
class PreviewWheelFilter final : public QObject {
    Q_OBJECT

public:
    explicit PreviewWheelFilter(PreviewScrollProxy& scrollProxy);
    ~PreviewWheelFilter() override;

    // How many filters are installed right now (tests check none is left).
    static int installedCount();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PreviewScrollProxy& m_scrollProxy;
};

}  // namespace corvantile
