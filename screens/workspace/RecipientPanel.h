#pragma once

#include "screens/workspace/LivePanel.h"
#include "store/records/BXVersionUser.h"

#include <vector>

namespace bx {

/// The lower right panel: the recipients of the selected version (the sender's own record is
/// not among them), oldest first. Live query: "versionusers" where versionId =
/// selectedVersionId and sender is false.
class RecipientPanel : public LivePanel
{
    Q_OBJECT
public:
    explicit RecipientPanel(PanelContext context, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<BXVersionUser>& recipients() const { return m_recipients; }

protected:
    [[nodiscard]] Query formQuery() const override;
    void rebuild(const QueryResult& result) override;

private:
    void openMenu(int index, QPoint globalPos);

    std::vector<BXVersionUser> m_recipients;
};

} // namespace bx
