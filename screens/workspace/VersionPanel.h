#pragma once

#include "screens/workspace/LivePanel.h"
#include "store/records/BXVersion.h"

#include <vector>

namespace bx {

/// The upper right panel: the versions of the selected case that the user takes part in,
/// newest first. A click selects a version (the document and recipient panels follow it).
/// Live query: "versions" where caseId = selectedCaseId and participants contain the user.
class VersionPanel : public LivePanel
{
    Q_OBJECT
public:
    explicit VersionPanel(PanelContext context, QWidget* parent = nullptr);

    /// The versions shown, row by row.
    [[nodiscard]] const std::vector<BXVersion>& versions() const { return m_versions; }

protected:
    [[nodiscard]] Query formQuery() const override;
    void rebuild(const QueryResult& result) override;

private:
    std::vector<BXVersion> m_versions;
};

} // namespace bx
