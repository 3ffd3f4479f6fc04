#pragma once

#include "Views/Overlays/OverlayCard.h"

namespace corvantile {

class CorvantileAppModel;
class FilledButton;

// "确定删除这条记录？" over the panel while the model's pendingDeleteId is
// set: "取消" drops the request, "删除" confirms it (the model then deletes,
// or asks for the password of a protected card). Its keys are the key
// monitor's.
class DeleteConfirmOverlay final : public OverlayCard {
    Q_OBJECT

public:
    explicit DeleteConfirmOverlay(CorvantileAppModel& model, QWidget* parent = nullptr);

    FilledButton& cancelButton() const { return *m_cancel; }
    FilledButton& confirmButton() const { return *m_confirm; }

private:
    CorvantileAppModel& m_model;
    FilledButton* m_cancel = nullptr;
    FilledButton* m_confirm = nullptr;
};

}  // namespace corvantile
