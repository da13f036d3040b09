#pragma once

#include "app/Theme.h"
#include "lib/base/Result.h"
#include "store/cloud/Query.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace bx {

class DBServices;
class DocumentServices;
class LiveQuery;
class MyApp;
class WorkspaceState;

/// What every workspace panel works with: the frame (translations, navigation, platform
/// services, transient messages), the shared store and document services and the workspace
/// state. All of them outlive the panels.
struct PanelContext
{
    MyApp& app;
    DBServices& db;
    DocumentServices& documents;
    WorkspaceState& state;
};

/// Peer-written text as a tool tip: shown exactly as written (no markup is interpreted),
/// line breaks kept.
QString plainToolTip(const QString& text);

/// A Font Awesome icon as a pixmap-backed QIcon, drawn once per code point, style, colour and
/// size for the whole process (panels draw the same few icons on hundreds of rows).
QIcon cachedIcon(char32_t codePoint, IconStyle style, const QColor& color, int size);

/// One line of text that is cut with an ellipsis when it does not fit. Always plain text.
class ElidedLabel : public QFrame
{
    Q_OBJECT
public:
    explicit ElidedLabel(QString text, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    /// Bold (weight 700) or normal weight.
    void setBold(bool bold);
    [[nodiscard]] bool isBold() const { return font().weight() == QFont::Bold; }
    /// The text as currently drawn (with the ellipsis when cut).
    [[nodiscard]] QString shownText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

/// An icon of a row: a fixed-size label with a Font Awesome pixmap and an optional plain tool tip.
class IconLabel : public QLabel
{
    Q_OBJECT
public:
    IconLabel(char32_t codePoint, IconStyle style, const QColor& color, int size, QWidget* parent = nullptr);

    [[nodiscard]] char32_t codePoint() const { return m_codePoint; }
    [[nodiscard]] IconStyle iconStyle() const { return m_style; }
    [[nodiscard]] QColor color() const { return m_color; }
    /// Sets the tool tip as plain text; empty: none.
    void setPlainToolTip(const QString& text);
    /// The tool tip as given to setPlainToolTip.
    [[nodiscard]] const QString& plainToolTipText() const { return m_toolTip; }

private:
    char32_t m_codePoint;
    IconStyle m_style;
    QColor m_color;
    QString m_toolTip;
};

/// A small turning indicator in brand purple; turns only while visible.
class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(int radius, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QTimer m_timer;
    int m_radius;
    int m_angle = 0;
};

/// A row of a panel: highlighted while the mouse is over it; reports left and right clicks.
/// Its columns are added with stretch factors (the relative widths of the panel's columns).
class PanelRow : public QFrame
{
    Q_OBJECT
public:
    explicit PanelRow(int index, QWidget* parent = nullptr);

    /// Position of the row in its panel's list.
    [[nodiscard]] int index() const { return m_index; }
    /// Moves a reused row to another position.
    void setIndex(int index) { m_index = index; }
    /// Everything the row shows, as the panel that made it describes it: a row whose key is
    /// unchanged at the next rebuild is kept instead of being made again.
    [[nodiscard]] const QString& key() const { return m_key; }
    void setKey(QString key) { m_key = std::move(key); }
    [[nodiscard]] bool isHighlighted() const { return m_hovered; }

    void addWidget(QWidget* widget, int stretch = 0);
    ElidedLabel* addText(const QString& text, int stretch, bool bold);
    IconLabel* addIcon(char32_t codePoint, IconStyle style, const QColor& color, int size);
    /// An empty column of the given relative width, or the remaining space with 0.
    void addSpace(int stretch);
    /// A line below the columns across the whole row, slightly smaller, in `colour`.
    ElidedLabel* addSubLine(const QString& text, const QColor& colour);

signals:
    void clicked(int index);
    /// A right click, with the pointer position on the screen.
    void rightClicked(int index, QPoint globalPos);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);

    int m_index;
    QHBoxLayout* m_columns = nullptr;
    QString m_key;
    bool m_hovered = false;
};

/// A workspace panel bound to a live query of the store. At every redraw of the workspace it
/// forms its query from the current state; a query that differs from the running one replaces
/// it, and the panel shows the progress indicator until the new query's first answer. Every
/// answer and every redraw rebuilds the rows from the latest answer. A query error shows
/// "errorLoadingData" instead of the rows.
///
/// Subclasses say what to listen to (formQuery) and make the rows (rebuild). The panel owns
/// its live query and its rows; a rebuild replaces every row.
class LivePanel : public QWidget
{
    Q_OBJECT
public:
    enum class Phase { Waiting, Failed, Ready };

    LivePanel(PanelContext context, QWidget* parent = nullptr);
    ~LivePanel() override;

    [[nodiscard]] Phase phase() const { return m_phase; }
    /// The rows now shown, in order.
    [[nodiscard]] const std::vector<PanelRow*>& rows() const { return m_rows; }
    /// Number of rebuilds so far (answers and redraws).
    [[nodiscard]] int rebuildCount() const { return m_rebuilds; }

    /// Forms the query now and rebuilds; called by the workspace's redraw.
    void refresh();

signals:
    /// Rows were shown (after an answer or a redraw).
    void rebuilt();

protected:
    /// The live query for the current state.
    [[nodiscard]] virtual Query formQuery() const = 0;
    /// Makes the rows from the latest answer: call showRows, showWaiting or showFailed.
    virtual void rebuild(const QueryResult& result) = 0;

    void showWaiting();
    void showFailed();
    /// Replaces the rows (the panel takes ownership) and shows the list. Rows of the current
    /// list may be passed again (reused); the others are deleted.
    void showRows(std::vector<PanelRow*> rows);
    /// The latest answer of the running query, if any came yet.
    [[nodiscard]] const std::optional<QueryResult>& lastResult() const { return m_result; }
    /// The widget rows are to be parented to.
    [[nodiscard]] QWidget* rowParent() const;

    PanelContext m_context;

private:
    void listen(const Query& query);
    void onAnswer(const QueryResult& result);

    std::unique_ptr<LiveQuery> m_live;
    std::optional<Query> m_query;
    std::optional<QueryResult> m_result;
    Phase m_phase = Phase::Waiting;
    int m_rebuilds = 0;
    QStackedWidget* m_pages = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QLabel* m_error = nullptr;
    std::vector<PanelRow*> m_rows;
};

} // namespace bx
