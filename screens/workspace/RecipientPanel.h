#pragma once

#include "screens/workspace/LivePanel.h"
#include "store/Timestamp.h"
#include "store/records/BXVersionUser.h"

#include <vector>

namespace bx {

/// The lower right panel: the recipients of the selected version (the sender's own record is
/// not among them), oldest first. For the author of a sent version, a recipient who has not
/// read it shows, in red, how long it has been waiting since it was sent. Live query: "versionusers" where versionId =
/// selectedVersionId and sender is false.
class RecipientPanel : public LivePanel
{
    Q_OBJECT
public:
    explicit RecipientPanel(PanelContext context, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<BXVersionUser>& recipients() const { return m_recipients; }
    /// "not read for 3 d" (whole days, else hours, else minutes from `since` to `now`).
    static QString notReadForText(const MyApp& app, Timestamp since, Timestamp now);

protected:
    [[nodiscard]] Query formQuery() const override;
    void rebuild(const QueryResult& result) override;

private:
    void openMenu(int index, QPoint globalPos);

    std::vector<BXVersionUser> m_recipients;
};

} // namespace bx
