#include "WorkScreen.h"

#include "app/AppBar.h"
#include "app/MyApp.h"
#include "app/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace bx {

WorkScreen::WorkScreen(MyApp& app, Account account, QWidget* parent) : QWidget(parent), m_account(std::move(account))
{
    setObjectName(QStringLiteral("WorkScreen"));
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, Theme::PageLavender);
    setPalette(page);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppBar(app.platform().assets(), this));
    m_address = new QLabel(m_account.email, this);
    m_address->setObjectName(QStringLiteral("signedInAddress"));
    m_address->setAlignment(Qt::AlignCenter);
    m_address->setFont(Theme::font(20));
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_address, 1);
}

} // namespace bx
