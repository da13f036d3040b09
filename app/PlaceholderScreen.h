#pragma once

#include <QWidget>

namespace bx {

class MyApp;

/// The frame's first screen until the sign-in screen takes its place: the title bar with the
/// logo over the page colour.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PlaceholderScreen(MyApp& app, QWidget* parent = nullptr);
};

} // namespace bx
