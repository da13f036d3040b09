#pragma once

#include "screens/workspace/LivePanel.h"
#include "store/records/BXVersionDocument.h"

#include <vector>

namespace bx {

/// The lower left panel: the documents of the selected version in the store's order.
/// Live query: "versiondocuments" where versionId = selectedVersionId.
class DocumentPanel : public LivePanel
{
    Q_OBJECT
public:
    explicit DocumentPanel(PanelContext context, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<BXVersionDocument>& documents() const { return m_documents; }

protected:
    [[nodiscard]] Query formQuery() const override;
    void rebuild(const QueryResult& result) override;

private:
    std::vector<BXVersionDocument> m_documents;
};

} // namespace bx
