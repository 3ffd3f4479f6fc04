#pragma once

#include "Views/Overlays/OverlayCard.h"

namespace corvantile {

class ProgressSpinner;

// Covers the panel while the temporary group is being cleared: a spinner,
// "正在清空临时数据…" and "数据较多时请稍候" on a card over a darker
// backdrop (0.55). Every click on it is swallowed.
class ClearTemporaryProgressOverlay final : public OverlayCard {
    Q_OBJECT

public:
    explicit ClearTemporaryProgressOverlay(QWidget* parent = nullptr);

    ProgressSpinner& spinner() const { return *m_spinner; }

private:
    ProgressSpinner* m_spinner = nullptr;
};

}  // namespace corvantile
