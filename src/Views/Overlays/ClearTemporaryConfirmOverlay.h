#pragma once

#include "Views/Overlays/OverlayCard.h"

namespace corvantile {

class CorvantileAppModel;
class FilledButton;

// "确定清空所有临时数据？" over the panel while the model's
// pendingClearTemporary holds: "取消" drops the request, "清空" confirms it.
// While a clearing runs the button row shows at half opacity and neither
// button acts. Its keys are the key monitor's.
class ClearTemporaryConfirmOverlay final : public OverlayCard {
    Q_OBJECT

public:
    explicit ClearTemporaryConfirmOverlay(CorvantileAppModel& model, QWidget* parent = nullptr);

    FilledButton& cancelButton() const { return *m_cancel; }
    FilledButton& confirmButton() const { return *m_confirm; }
    // The row's opacity: 0.5 while clearing, else 1.
    qreal buttonRowOpacity() const;

private:
    void updateRow();

    CorvantileAppModel& m_model;
    QWidget* m_row = nullptr;
    FilledButton* m_cancel = nullptr;
    FilledButton* m_confirm = nullptr;
};

}  // namespace corvantile
