/*
 * Builds a static page once, in its constructor: an app bar at the top and the application title
 * centred below it, coloured and set from Theme.
 */
#include "PlaceholderScreen.h"

#include "app/AppBar.h"
#include "app/MyApp.h"
#include "app/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace bx {

PlaceholderScreen::PlaceholderScreen(MyApp& app, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlaceholderScreen"));
    // A child widget does not paint its own background by default, so the Window colour set below
    // would not show.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::PageLavender);
    setPalette(p);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppBar(app.platform().assets(), this));
    auto* name = new QLabel(MyApp::title(), this);
    name->setAlignment(Qt::AlignCenter);
    name->setFont(Theme::headingFont(32));
    QPalette text = name->palette();
    text.setColor(QPalette::WindowText, Theme::BrandPurple);
    name->setPalette(text);
    // The stretch of 1 gives the label the spare height, which keeps the title centred below the
    // bar.
    layout->addWidget(name, 1);
}

} // namespace bx
