#pragma once

#include "screens/ScreenPage.h"
#include "screens/workspace/ActionContext.h"
#include "store/Rounds.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"

#include <QCoroTask>

#include <vector>

class QLabel;
class QTableWidget;

namespace bx {

class MyApp;

/// The round report of two versions of a case: one table of all their documents, each as added,
/// removed, replaced (with the count of its changed passages, filled in as the copies are
/// compared on a worker) or unchanged. Activating a row (a click) opens the comparison of the
/// two copies, or the one copy of an added or removed document. Pushed on top of the workspace;
/// the back action returns. Nothing is written anywhere.
///
/// Widgets by object name: "back", "heading", "rounds" (the table: document, change, changes).
class RoundReportScreen : public ScreenPage
{
    Q_OBJECT
public:
    /// `actions` are the workspace's (their owner may go while the screen is shown); `earlier`
    /// and `later` are sent versions of the case `caseId`, with their document records.
    RoundReportScreen(MyApp& app, ActionContext actions, QString caseId, BXVersion earlier,
                      std::vector<BXVersionDocument> earlierDocuments, BXVersion later,
                      std::vector<BXVersionDocument> laterDocuments, QString appDirectory, QWidget* parent = nullptr);
    ~RoundReportScreen() override;

    [[nodiscard]] const std::vector<rounds::RoundRow>& rows() const { return m_rows; }
    [[nodiscard]] QTableWidget* table() const { return m_table; }
    /// The translation key of a change ("roundAdded", "roundRemoved", "roundReplaced", "roundUnchanged").
    static QStringView changeKey(rounds::Change change);
    /// Opens what row `index` shows (see the class comment).
    void activateRow(int index);

signals:
    /// Every replaced row has its count of changes (or none could be had).
    void countsDone();

private:
    void retranslate() override;
    void fillRow(int index);
    QCoro::Task<> countChanges();
    QCoro::Task<> openRow(int index);

    MyApp& m_app;
    ActionContext m_actions;
    QString m_caseId;
    BXVersion m_earlier;
    BXVersion m_later;
    QString m_appDirectory;
    std::vector<rounds::RoundRow> m_rows;
    QLabel* m_heading = nullptr;
    QTableWidget* m_table = nullptr;
};

} // namespace bx
