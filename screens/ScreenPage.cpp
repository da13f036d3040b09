/*
 * Sets up what full-window screens have in common: the painted background, the building blocks for
 * layout and title bar, and the hook that renews texts when the language changes. Screens derive
 * from it and call the add functions while they build their widgets.
 */
#include "ScreenPage.h"

#include "app/AppBar.h"
#include "app/MyApp.h"
#include "app/Theme.h"

#include <QEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace bx {

ScreenPage::ScreenPage(MyApp& app, const QString& objectName, QWidget* parent) : QWidget(parent), m_frame(app)
{
    setObjectName(objectName);
    setAutoFillBackground(true);
    QPalette page = palette();
    // This color is painted only because the background is set to fill itself; a plain child
    // widget would let its parent show through.
    page.setColor(QPalette::Window, Theme::PageLavender);
    setPalette(page);
}

QVBoxLayout* ScreenPage::addColumn(QWidget* owner, int spacing)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        column->setSpacing(spacing);
    return column;
}

AppBar* ScreenPage::addTitleBar(QWidget* owner, QVBoxLayout* column)
{
    auto* bar = new AppBar(m_frame.platform().assets(), owner);
    column->addWidget(bar);
    return bar;
}

QToolButton* ScreenPage::addBackButton(AppBar* bar, int size)
{
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("back"));
    back->setAutoRaise(true);
    back->setIcon(Theme::icon(BackIcon, IconStyle::Solid, Theme::AccentGreen, size));
    back->setIconSize(QSize(size, size));
    bar->addLeading(back);
    return back;
}

void ScreenPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    // QWidget needs to see each change, the language change included, for its own handling.
    QWidget::changeEvent(event);
}

} // namespace bx
