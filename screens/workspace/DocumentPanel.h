#pragma once

#include "screens/workspace/DocumentMenuActions.h"

#include "screens/workspace/LivePanel.h"
#include "screens/workspace/ActionContext.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace bx {

/// The lower left panel: the documents of the selected version in the store's order.
/// Live query: "versiondocuments" where versionId = selectedVersionId. Opening a document and
/// its menu act on the case and version the document record names.
class DocumentPanel : public LivePanel
{
    Q_OBJECT
public:
    explicit DocumentPanel(PanelContext context, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<BXVersionDocument>& documents() const { return m_documents; }

    /// The copy "compare with what I last read" compares with: the document's copy in the last
    /// version the user read before the current one (rounds::lastReadBefore), when it is of a
    /// type the comparison screens read and differs from the document.
    struct LastReadCopy
    {
        BXVersionDocument document;
        BXVersion version;
    };
    static std::optional<LastReadCopy> lastReadCopy(const WorkspaceState& state, const BXVersionDocument& document);

protected:
    [[nodiscard]] Query formQuery() const override;
    void rebuild(const QueryResult& result) override;

    /// The colour of a document's type icon for its status.
    static QColor statusColour(qint64 status);

private:
    void openDocument(int index);
    void openMenu(int index, QPoint globalPos);
    /// The document's own case and version, or the selection's for a record without them.
    [[nodiscard]] QString caseOf(const BXVersionDocument& document) const;
    [[nodiscard]] QString versionOf(const BXVersionDocument& document) const;
    QCoro::Task<> compareWithPrevious(ActionContext actions, BXVersionDocument document, BXVersion version,
                                      QString caseId, QString appDirectory);
    /// Lists every earlier sent copy of the document in a menu at `globalPos` ("compareWithMenu",
    /// one item per copy, newest first) and compares with the one picked.
    QCoro::Task<> compareWithChosen(ActionContext actions, BXVersionDocument document, BXVersion version,
                                    QString caseId, QString appDirectory, QPoint globalPos);
    QCoro::Task<> compareWithCopy(ActionContext actions, BXVersionDocument document, BXVersion version,
                                  DocumentMenuActions::EarlierCopy copy, QString caseId, QString appDirectory);
    void openComparison(const DocumentMenuActions::Comparison& comparison);
    QCoro::Task<> compareWithLastRead(ActionContext actions, BXVersionDocument document, BXVersion version,
                                      BXVersionDocument earlier, BXVersion earlierVersion, QString caseId,
                                      QString appDirectory);

    std::vector<BXVersionDocument> m_documents;
};

} // namespace bx
