#pragma once

#include "store/cloud/Account.h"

#include <QWidget>

class QLabel;

namespace bx {

class MyApp;

/// The workspace of a signed-in user. For now a plain page: the title bar and the signed-in
/// address; it takes over the account the login screen hands it.
class WorkScreen : public QWidget
{
    Q_OBJECT
public:
    WorkScreen(MyApp& app, Account account, QWidget* parent = nullptr);

    [[nodiscard]] const Account& account() const { return m_account; }

private:
    Account m_account;
    QLabel* m_address = nullptr;
};

} // namespace bx
