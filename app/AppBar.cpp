/*
 * Lays the bar out as one horizontal row: leading controls, then logo and title between two
 * stretches, then actions. The constructor makes all the parts and both end layouts; setTitle and
 * the add functions only fill them later. The title label exists from the start but stays hidden
 * while its text is empty.
 */
#include "AppBar.h"

#include "app/Theme.h"
#include "lib/base/AssetService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace bx {

AppBar::AppBar(const AssetService& assets, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appBar"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::BrandPurple);
    p.setColor(QPalette::WindowText, Theme::AccentGreen);
    setPalette(p);
    setFixedHeight(Height);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    m_leading = new QHBoxLayout;
    m_actions = new QHBoxLayout;

    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("logo"));
    QPixmap logo;
    if (auto bytes = assets.readBytes(QStringLiteral("assets/images/logo.png")))
        logo.loadFromData(*bytes);
    if (!logo.isNull()) {
        const qreal ratio = devicePixelRatioF();
        // Scaled in device pixels and then marked with the ratio, so the logo stays sharp: at
        // ratio 1.5, (56 - 16) * 1.5 = 60 pixels are shown as 40 logical ones.
        QPixmap scaled = logo.scaledToHeight(qRound((Height - 16) * ratio), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        m_logo->setPixmap(scaled);
    } else {
        m_logo->setText(QStringLiteral("Brixel"));
    }
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(Theme::font(18, QFont::Medium));
    // Set on the label itself: under the application's style sheet the bar's text colour does
    // not reach its children.
    m_title->setPalette(p);
    m_title->hide();

    row->addLayout(m_leading);
    // This stretch and the equal one after the title centre the pair in the space the end controls
    // leave, so unequal ends shift it.
    row->addStretch(1);
    row->addWidget(m_logo);
    row->addSpacing(8);
    row->addWidget(m_title);
    row->addStretch(1);
    row->addLayout(m_actions);
}

void AppBar::setTitle(const QString& title)
{
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

QString AppBar::title() const
{
    return m_title->text();
}

void AppBar::addLeading(QWidget* widget)
{
    m_leading->addWidget(widget);
}

void AppBar::addAction(QWidget* widget)
{
    m_actions->addWidget(widget);
}

} // namespace bx
