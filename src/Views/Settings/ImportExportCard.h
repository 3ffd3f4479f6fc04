#pragma once

#include <QWidget>

class QPushButton;

namespace corvantile {

class CorvantileAppModel;

// "数据导入 / 导出": starts the folder import and export. Both buttons are
// enabled only while neither transfer is under way; the overlays of each
// step are ImportExportOverlays'. GUI thread.
class ImportExportCard final : public QWidget {
    Q_OBJECT

public:
    explicit ImportExportCard(CorvantileAppModel& model, QWidget* parent = nullptr);

    QPushButton* importButton() const { return m_import; }
    QPushButton* exportButton() const { return m_export; }

private:
    void refresh();

    CorvantileAppModel& m_model;
    QPushButton* m_import = nullptr;
    QPushButton* m_export = nullptr;
};

}  // namespace corvantile
