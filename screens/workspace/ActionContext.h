#pragma once

#include <QCoroTask>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <functional>

namespace bx {

class DBServices;
class DocumentServices;
class MyApp;
struct BXUser;

/// What the menu actions of the workspace work with.
///
/// The frame, the store service and the document service outlive every screen. `owner` is the widget whose window
/// the dialogs cover; it can be deleted while an action waits (the workspace is left), so an
/// action checks alive() after every wait and, once it is false, touches neither the frame
/// nor any of the hooks below: it finishes its store work and ends quietly.
///
/// The hooks are the workspace state an action changes; each may be empty.
struct ActionContext
{
    ActionContext(MyApp& frame, DBServices& store, DocumentServices& documentService, QWidget* ownerWidget)
        : app(frame), db(store), documents(documentService), owner(ownerWidget)
    {
    }

    MyApp& app;
    DBServices& db;
    DocumentServices& documents;
    QPointer<QWidget> owner;

    /// The busy flags of sending (per versionId) and of opening or converting (per
    /// versionDocumentId); setting one redraws the workspace.
    std::function<void(const QString& versionId, bool busy)> setUpLoadingState;
    std::function<void(const QString& versionDocumentId, bool busy)> setDownLoadingState;
    /// A user about to become a recipient, appended to the workspace's known users.
    std::function<void(const BXUser& user)> rememberUser;
    /// Opens the guest creation screen for an address and completes with true when it created
    /// the guest account. Empty: guests cannot be created here, which the action reports.
    std::function<QCoro::Task<bool>(QString email)> createGuest;
    /// PDF to text for comparisons: the PDF, the target folder ending with the separator, the
    /// document id naming the text file. Empty: the document service's own conversion.
    std::function<QCoro::Task<bool>(QString pdf, QString folder, QString documentId)> convertPdfToTxt;

    [[nodiscard]] bool alive() const { return !owner.isNull(); }
    /// The text of a translation key in the current language.
    [[nodiscard]] QString tr(QStringView key) const;
    /// The transient message at the bottom of the window, while the owner lives.
    void showMessage(QStringView key) const;
    /// The error dialog of the workspace: title "errorOperation", the message of `key`, the red
    /// circled cross. Started without waiting for it to close.
    void showError(QStringView key) const;
};

/// Sets a busy flag for its lifetime: on at construction, off at destruction (also when the
/// coroutine holding it ends by an exception), as long as the owner lives.
class BusyFlag
{
public:
    BusyFlag(const ActionContext& context, std::function<void(const QString&, bool)> ActionContext::*which, QString id);
    ~BusyFlag();
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

private:
    QPointer<QWidget> m_owner;
    std::function<void(const QString&, bool)> m_set;
    QString m_id;
};

} // namespace bx
