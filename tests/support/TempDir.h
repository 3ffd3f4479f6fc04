#pragma once

#include <QString>
#include <QTemporaryDir>

namespace corvantile::test {

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir() { m_dir.setAutoRemove(true); }
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

}  // namespace corvantile::test
