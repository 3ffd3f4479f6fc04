#pragma once

#include <QWidget>

namespace corvantile {

class AccountCardBody;
class CorvantileAppModel;

// "账号": the account body for the model's auth service, whose sign-in
// button asks the sign-in gate for the sign-in window (a toast when the
// model has no gate), or the row "账号服务未初始化" without a service.
// GUI thread.
class AccountCard final : public QWidget {
    Q_OBJECT

public:
    static inline const QString noServiceText = QStringLiteral("账号服务未初始化");
    static inline const QString noGateToast = QStringLiteral("登录服务未初始化");

    explicit AccountCard(CorvantileAppModel& model, QWidget* parent = nullptr);

    // The sign-in request of the body's button.
    void requestLogin();

    // None without an auth service.
    AccountCardBody* body() const { return m_body; }
    QWidget* noServiceRow() const { return m_noService; }

private:
    CorvantileAppModel& m_model;
    AccountCardBody* m_body = nullptr;
    QWidget* m_noService = nullptr;
};

}  // namespace corvantile
