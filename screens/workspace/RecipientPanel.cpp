#include "RecipientPanel.h"

#include "app/MyApp.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"

#include <algorithm>

namespace bx {

RecipientPanel::RecipientPanel(PanelContext context, QWidget* parent) : LivePanel(context, parent)
{
    setObjectName(QStringLiteral("recipientPanel"));
}

Query RecipientPanel::formQuery() const
{
    return Query{DBServices::VersionUsers, {}, std::nullopt}
        .where(Condition::equals(QStringLiteral("versionId"), m_context.state.selectedVersionId))
        .where(Condition::equals(QStringLiteral("sender"), false));
}

void RecipientPanel::rebuild(const QueryResult& result)
{
    m_recipients.clear();
    for (const DocumentSnapshot& snapshot : result) {
        auto record = BXVersionUser::fromJson(snapshot.data.value_or(Document{}));
        if (record)
            m_recipients.push_back(std::move(*record));
    }
    std::stable_sort(m_recipients.begin(), m_recipients.end(),
                     [](const BXVersionUser& a, const BXVersionUser& b) { return a.received < b.received; });
    std::vector<PanelRow*> rows;
    for (int i = 0; i < int(m_recipients.size()); ++i) {
        const BXVersionUser& r = m_recipients[size_t(i)];
        auto* row = new PanelRow(i, rowParent());
        row->addIcon(0xF007, IconStyle::Solid, Theme::BrandPurple, 16);
        const BXUser* user = m_context.state.knownUser(r.userId);
        row->addText(user ? user->displayName() : QString(), 7, false);
        row->addSpace(9);
        rows.push_back(row);
    }
    showRows(std::move(rows));
}

} // namespace bx
