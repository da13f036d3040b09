#pragma once

#include <QString>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace bx {

class AppBar;
class MyApp;

/// The page a full-window screen is drawn on: the screen's object name, the lavender
/// background, a column without margins and the title bar (AppBar) on it, and its texts set
/// again whenever the language changes (retranslate()).
///
/// `app` is the frame the screen is shown in and must outlive it. A screen calls its own
/// retranslate() once it has built its widgets; the page calls it on every change of language.
class ScreenPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr char32_t BackIcon = 0xF060; // Font Awesome solid arrow-left

    /// A column on `owner` without margins; a negative `spacing` keeps the style's.
    static QVBoxLayout* addColumn(QWidget* owner, int spacing = -1);
    /// The title bar, a child of `owner` (the page or one of its widgets), added to `column`.
    AppBar* addTitleBar(QWidget* owner, QVBoxLayout* column);
    /// The back button "back" at the left end of `bar`, an arrow of `size` pixels; the caller
    /// connects its click.
    static QToolButton* addBackButton(AppBar* bar, int size);

protected:
    ScreenPage(MyApp& app, const QString& objectName, QWidget* parent);

    /// Sets the screen's texts in the current language; nothing for a screen without such texts.
    virtual void retranslate() { }
    void changeEvent(QEvent* event) override;

private:
    MyApp& m_frame;
};

} // namespace bx
