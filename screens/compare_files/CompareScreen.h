#pragma once

#include "app/MyApp.h"
#include "documents/compare/Comparison.h"
#include "screens/ScreenPage.h"
#include "screens/compare_files/DocComparisonInfo.h"
#include "lib/base/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFont>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTextDocument;
class QThread;

namespace bx {

/// A finished comparison: the heading and the highlighted body, as spans and as the styled
/// document the body view shows. The document belongs to the interface thread.
struct ComparisonView
{
    QString heading;
    QList<StyledSpan> spans;
    std::shared_ptr<QTextDocument> body;
};

namespace compare {

/// Size of the body font and of the heading font, in logical pixels.
inline constexpr double BodyFontSize = 14;
inline constexpr double HeadingFontSize = 16;

/// The heading above the body: an empty line; the "compareVersions" text, the later document's
/// name, ".", its extension and " published on"; the "olderVersion" text and the earlier
/// version's publication time; the "newerVersion" text and the later one's. Times are local
/// times written "d MMMM yyyy, HH:mm" with month names of the operating system's locale.
QString heading(const MyApp& app, const DocComparisonInfo& info);

/// The spans as one styled document in `font`, built on the calling thread and handed to
/// `owner` (the thread that will show it).
std::shared_ptr<QTextDocument> buildBody(const QList<StyledSpan>& spans, const QFont& font, QThread* owner);

} // namespace bx::compare

/// The comparison frame the four comparison screens share: a title bar with the logo and the
/// back action, and a body that shows the working state (a centred progress indicator), the
/// failed state ("Error: " and the error's text, centred) or the shown state (the heading, a
/// gap of 20 and the highlighted body, which scrolls vertically). The comparison runs when the
/// screen is made; reading and comparing happen on a worker thread, so the window stays
/// responsive. Nothing is written anywhere.
///
/// Widgets by object name: "back", "busy", "error", "heading", "body" (a read-only
/// QPlainTextEdit holding the styled document).
class CompareScreen : public ScreenPage
{
    Q_OBJECT
public:
    enum class State { Working, Failed, Shown };

    ~CompareScreen() override;

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] const DocComparisonInfo& info() const { return m_info; }
    /// The failed state's text, "Error: " and the error's message.
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] QString headingText() const;
    /// The shown body's spans, in order.
    [[nodiscard]] const QList<StyledSpan>& spans() const { return m_spans; }
    [[nodiscard]] QPlainTextEdit* bodyView() const { return m_body; }

signals:
    /// The comparison is over: shown or failed.
    void finished();

protected:
    CompareScreen(MyApp& app, DocComparisonInfo info, const QString& objectName, QWidget* parent);

    /// The work that turns the two copies into spans; it runs on a worker thread and must use
    /// only what it captured.
    using SpanWork = std::function<Result<QList<StyledSpan>>()>;

    /// Runs `work` on a worker thread and builds the view with the heading. Reads the screen
    /// only before it suspends.
    QCoro::Task<Result<ComparisonView>> compareOnWorker(SpanWork work);
    /// Shows the working state, awaits `comparison` and shows its result; a screen that is gone
    /// by then is not touched.
    void present(QCoro::Task<Result<ComparisonView>> comparison);

    MyApp& m_app;

private:
    QCoro::Task<> awaitAndShow(QCoro::Task<Result<ComparisonView>> comparison);
    void showView(ComparisonView view);
    void showError(const Error& error);

    DocComparisonInfo m_info;
    State m_state = State::Working;
    QList<StyledSpan> m_spans;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_heading = nullptr;
    QPlainTextEdit* m_body = nullptr;
};

} // namespace bx
