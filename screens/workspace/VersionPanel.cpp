#include "VersionPanel.h"

#include "app/MyApp.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"

#include <algorithm>

namespace bx {

VersionPanel::VersionPanel(PanelContext context, QWidget* parent) : LivePanel(context, parent)
{
    setObjectName(QStringLiteral("versionPanel"));
}

Query VersionPanel::formQuery() const
{
    const WorkspaceState& state = m_context.state;
    return Query{DBServices::Versions, {}, std::nullopt}
        .where(Condition::equals(QStringLiteral("caseId"), state.selectedCaseId))
        .where(Condition::contains(QStringLiteral("participants"), state.currentUser.userId));
}

void VersionPanel::rebuild(const QueryResult& result)
{
    m_versions.clear();
    for (const DocumentSnapshot& snapshot : result) {
        auto version = BXVersion::fromJson(snapshot.data.value_or(Document{}));
        if (version)
            m_versions.push_back(std::move(*version));
    }
    std::stable_sort(m_versions.begin(), m_versions.end(),
                     [](const BXVersion& a, const BXVersion& b) { return a.published > b.published; });
    WorkspaceState& state = m_context.state;
    std::vector<PanelRow*> rows;
    for (int i = 0; i < int(m_versions.size()); ++i) {
        const BXVersion& v = m_versions[size_t(i)];
        auto* row = new PanelRow(i, rowParent());
        const bool mine = !v.participants.isEmpty() && v.participants.front() == state.currentUser.userId;
        const QColor colour = v.draft ? Theme::DarkGoldenrod : (mine ? Theme::BrandPurple : Theme::LightPurple);
        row->addIcon(i == state.selectedVersionIndex ? 0xF07C : 0xE185, IconStyle::Solid, colour, 20);
        row->addText(v.name, 7, false);
        row->addText(v.draft ? QString() : v.published.toLocal().toString(QStringLiteral("dd/MM/yyyy, HH:mm")), 5, false);
        row->addSpace(4);
        connect(row, &PanelRow::clicked, this, [this](int index) {
            if (index < int(m_versions.size()))
                m_context.state.selectVersion(m_versions[size_t(index)], index, true);
        });
        rows.push_back(row);
    }
    showRows(std::move(rows));
}

} // namespace bx
