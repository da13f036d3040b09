#pragma once

#include "app/MyApp.h"
#include "documents/compare/Comparison.h"
#include "documents/compare/Review.h"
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
#include <vector>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;
class QTextDocument;
class QThread;
class QToolButton;

namespace bx {

class SideBySideView;

/// A finished comparison: the heading, the review (the highlighted body's spans, the change
/// list, the sheets of a spreadsheet) and the styled document the body view shows, with the
/// document position at which each span starts. The document belongs to the interface thread.
struct ComparisonView
{
    QString heading;
    Review review;
    std::shared_ptr<QTextDocument> body;
    std::vector<int> spanStarts;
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
/// The same for a review, whose moved blocks are drawn in brand purple (struck through where
/// they left, underlined where they went) and carry a link "move:<change>" to each other;
/// `spanStarts` receives the document position of each span and, last, the document's end.
std::shared_ptr<QTextDocument> buildBody(const Review& review, const QFont& font, QThread* owner,
                                         std::vector<int>& spanStarts);
/// Per span of `review`: 0, or 1 where a moved block left and 2 where it went.
std::vector<quint8> moveMarks(const Review& review);

/// Preference key of the side-by-side view ("true" when chosen).
inline const QString SideBySidePreference = QStringLiteral("compareSideBySide");

} // namespace bx::compare

/// The comparison frame the four comparison screens share: a title bar with the logo and the
/// back action, and a body that shows the working state (a centred progress indicator), the
/// failed state ("Error: " and the error's text, centred) or the shown state (the heading, a
/// gap of 20 and the highlighted body, which scrolls vertically). The comparison runs when the
/// screen is made; reading and comparing happen on a worker thread, so the window stays
/// responsive. Nothing is written anywhere.
///
/// Beside the body, a change list ("changeList", one entry per change: its place and an
/// excerpt) under its totals ("totals"); above them, the previous and next buttons
/// ("previousChange", "nextChange", also F8 and Shift+F8 and the platform's find-next and
/// find-previous keys) with the position "change 3 of 41" ("changePosition"), the side-by-side
/// toggle ("sideBySideToggle", remembered in the preferences under SideBySidePreference) and the
/// redline export ("exportRedline"). The view starts at the first change. Clicking moved text
/// goes to its other place.
///
/// Widgets by object name: "back", "busy", "error", "heading", "body" (a read-only
/// QPlainTextEdit holding the styled document), "sideBySide" (SideBySideView).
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
    [[nodiscard]] const QList<StyledSpan>& spans() const { return m_review.spans; }
    /// The shown comparison's changes, in order.
    [[nodiscard]] const QList<Change>& changes() const { return m_review.changes; }
    [[nodiscard]] const Review& review() const { return m_review; }
    [[nodiscard]] QPlainTextEdit* bodyView() const { return m_body; }
    [[nodiscard]] SideBySideView* sideBySideView() const { return m_side; }

    /// The change being shown, from 0; -1 when there is none.
    [[nodiscard]] int currentChange() const { return m_current; }
    /// Shows change `index` (clamped to the list) in the current view and marks it.
    void goToChange(int index);
    void nextChange() { goToChange(m_current + 1); }
    void previousChange() { goToChange(m_current - 1); }
    [[nodiscard]] bool isSideBySide() const { return m_sideBySideChosen; }
    /// Switches between the inline and the side-by-side view and remembers the choice; the
    /// side-by-side view is built on a worker the first time. sideBySideShown() follows.
    void setSideBySide(bool on);
    /// The place of a change as the list shows it ("line 12", "Prices!C14").
    [[nodiscard]] QString placeText(const Change& change) const;
    /// A change list entry: the place, then what changed.
    [[nodiscard]] QString entryText(const Change& change) const;
    /// The totals line above the change list.
    [[nodiscard]] QString totalsText() const;
    /// Asks where to save the shown comparison as a PDF redline and writes it there. Shows
    /// "redlineSaved" or the failure; a cancelled dialog writes nothing. redlineFinished()
    /// follows.
    QCoro::Task<> exportRedline();

signals:
    /// The comparison is over: shown or failed.
    void finished();
    /// The side-by-side view is shown (built).
    void sideBySideShown();
    /// An export of the redline is over, whatever its outcome.
    void redlineFinished();

protected:
    CompareScreen(MyApp& app, DocComparisonInfo info, const QString& objectName, QWidget* parent);

    /// The work that turns the two copies into a review; it runs on a worker thread and must
    /// use only what it captured.
    using SpanWork = std::function<Result<Review>()>;

    /// Runs `work` on a worker thread and builds the view with the heading. Reads the screen
    /// only before it suspends.
    QCoro::Task<Result<ComparisonView>> compareOnWorker(SpanWork work);
    /// Shows the working state, awaits `comparison` and shows its result; a screen that is gone
    /// by then is not touched.
    void present(QCoro::Task<Result<ComparisonView>> comparison);

    MyApp& m_app;

private:
    QCoro::Task<> awaitAndShow(QCoro::Task<Result<ComparisonView>> comparison);
    QCoro::Task<> buildSideBySide();
    void showView(ComparisonView view);
    void showError(const Error& error);
    void fillChangeList();
    void markInBody(const Change& change);
    void updateNavigation();
    /// The change whose spans hold document position `position` of the body, or -1.
    [[nodiscard]] int changeAt(int position) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    DocComparisonInfo m_info;
    State m_state = State::Working;
    Review m_review;
    std::vector<int> m_spanStarts;
    /// Per span, the change it belongs to, or -1.
    std::vector<int> m_spanChange;
    int m_current = -1;
    bool m_sideBySideChosen = false;
    bool m_buildingSide = false;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_heading = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QStackedWidget* m_views = nullptr;
    SideBySideView* m_side = nullptr;
    QListWidget* m_changeList = nullptr;
    QLabel* m_totals = nullptr;
    QLabel* m_position = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QToolButton* m_sideToggle = nullptr;
    QToolButton* m_export = nullptr;
};

} // namespace bx
