#pragma once

#include <QPointer>
#include <QWidget>
#include "Views/Settings/PasswordReentryDialog.h"

#include <QCoro/QCoroTask>

class QPushButton;

namespace corvantile {

class CorvantileAppModel;

// "数据导入 / 导出": starts the folder import and export. Both buttons are
// enabled only while neither transfer is under way; the overlays of each
// step are ImportExportOverlays'. While the model waits for the privacy
// password before an export that would write private items in the clear,
// the card asks for it (checked on a worker). GUI thread.
class ImportExportCard final : public QWidget {
    Q_OBJECT

public:
    explicit ImportExportCard(CorvantileAppModel& model, QWidget* parent = nullptr);

    QPushButton* importButton() const { return m_import; }
    QPushButton* exportButton() const { return m_export; }
    // The export's password prompt while it is open.
    PasswordReentryDialog* exportPasswordDialog() const { return m_passwordDialog; }

private:
    void refresh();
    void followExportPassword();
    QCoro::Task<> checkExportPassword(QPointer<PasswordReentryDialog> dialog, QString password);

    CorvantileAppModel& m_model;
    QPushButton* m_import = nullptr;
    QPushButton* m_export = nullptr;
    QPointer<PasswordReentryDialog> m_passwordDialog;
};

}  // namespace corvantile
