#pragma once

#include "screens/workspace/LivePanel.h"
#include "store/records/BXCase.h"

#include <QCoroTask>

#include <vector>

namespace bx {

/// The upper left panel: the cases the user takes part in, active or archived as the switch
/// says, or the last search result while there is one; newest update first; only unread
/// cases while the unread filter is on. Every rebuild reads the unread list again and hands
/// it to the workspace (unread tracking, sign-in expiry) before the rows are shown.
///
/// A click selects the case; a right click selects it the same way (another case than the
/// selected one redraws the workspace, so the panels below never show a case other than the
/// one the menu acts on) and opens the case menu (CaseMenu) at the pointer. The open folder
/// marks the selected case by its id, wherever its row moved to.
///
/// Live query: "cases" where participants contain the user and open = showOpenCases.
class CasePanel : public LivePanel
{
    Q_OBJECT
public:
    static constexpr char32_t OpenFolderIcon = 0xF07C;
    static constexpr char32_t ClosedFolderIcon = 0xE185;
    static constexpr char32_t LockIcon = 0xF023;

    explicit CasePanel(PanelContext context, QWidget* parent = nullptr);

    /// The cases shown, row by row.
    [[nodiscard]] const std::vector<BXCase>& cases() const { return m_cases; }

    /// The cases of a live answer: every readable record; a record that cannot be read is
    /// logged and left out, so the other cases still show. Sorted by `updated`, newest first.
    [[nodiscard]] std::vector<BXCase> readCases(const QueryResult& result) const;

protected:
    [[nodiscard]] Query formQuery() const override;
    void rebuild(const QueryResult& result) override;

private:
    QCoro::Task<> finishRebuild(std::vector<BXCase> cases, int generation);
    void showCases(std::vector<BXCase> cases);
    PanelRow* makeRow(const BXCase& theCase, int index);
    [[nodiscard]] QString rowKey(const BXCase& theCase) const;

    std::vector<BXCase> m_cases;
    int m_generation = 0;
};

} // namespace bx
