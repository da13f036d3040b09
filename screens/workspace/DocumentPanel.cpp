#include "DocumentPanel.h"

#include "app/MyApp.h"
#include "screens/workspace/WorkScreen.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"

namespace bx {

DocumentPanel::DocumentPanel(PanelContext context, QWidget* parent) : LivePanel(context, parent)
{
    setObjectName(QStringLiteral("documentPanel"));
}

Query DocumentPanel::formQuery() const
{
    return Query{DBServices::VersionDocuments, {}, std::nullopt}.where(
        Condition::equals(QStringLiteral("versionId"), m_context.state.selectedVersionId));
}

void DocumentPanel::rebuild(const QueryResult& result)
{
    m_documents.clear();
    for (const DocumentSnapshot& snapshot : result) {
        auto record = BXVersionDocument::fromJson(snapshot.data.value_or(Document{}));
        if (record)
            m_documents.push_back(std::move(*record));
    }
    std::vector<PanelRow*> rows;
    for (int i = 0; i < int(m_documents.size()); ++i) {
        const BXVersionDocument& d = m_documents[size_t(i)];
        auto* row = new PanelRow(i, rowParent());
        const FileIcon icon = WorkScreen::getFileIcon(d.extension);
        row->addIcon(icon.codePoint, icon.style, Theme::BrandPurple, 20);
        const QString shown = d.extension == QLatin1String("-") ? d.name : d.name + QLatin1Char('.') + d.extension;
        row->addText(shown, 5, false);
        row->addSpace(10);
        rows.push_back(row);
    }
    showRows(std::move(rows));
}

} // namespace bx
