#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace bx {

class AssetService;

/// The title bar every screen shows at its top: brand purple, the logo in the middle, an
/// optional title in accent green beside it, and room for controls at both ends.
class AppBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int Height = 56;

    explicit AppBar(const AssetService& assets, QWidget* parent = nullptr);

    /// A title after the logo; empty: the logo alone.
    void setTitle(const QString& title);
    [[nodiscard]] QString title() const;
    /// Adds a control at the left end (leading) or the right end (actions); the bar owns it.
    void addLeading(QWidget* widget);
    void addAction(QWidget* widget);

    [[nodiscard]] QLabel* logo() const { return m_logo; }

private:
    QHBoxLayout* m_leading = nullptr;
    QHBoxLayout* m_actions = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_title = nullptr;
};

} // namespace bx
