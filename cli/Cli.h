#pragma once

#include "lib/base/Result.h"
#include "lib/base/Translations.h"
#include "store/records/BXUser.h"

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

namespace bx {

class Listing;

/// What the command-line client needs of the process it runs in. Tests give their own folders
/// and environment; main() gives the real ones.
struct CliEnvironment
{
    /// Variables that replace settings (BRIXEL_*), name the session file and give a password.
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    /// The root of the application's assets (translation tables, fonts, settings assets).
    QString assetRoot;
    /// The local document tree: the same folder the desktop application uses.
    QString appDirectory;
    /// Reads one line of standard input (a password), without its line end; nothing at its end.
    std::function<std::optional<QString>()> readLine;
    /// Progress of long transfers is shown only on a terminal.
    bool stderrIsTerminal = false;
};

/// Exit codes of the command-line client.
namespace cliexit {
inline constexpr int Ok = 0;
inline constexpr int Failed = 1; ///< the operation was refused or failed; the reason is on standard error
inline constexpr int Usage = 2;  ///< the command line itself is wrong
} // namespace cliexit

/// The scriptable client: one sub-command per call, on the same store and document services as
/// the screens and the same back end as the deployment settings name. A sign-in is kept between
/// calls only as the back end's kept session (CloudAuth::keepSession), whose token is stored in
/// an owner-only file (BRIXEL_CLI_SESSION, else $XDG_STATE_HOME/brixel/cli-session); a password
/// is never written anywhere.
///
/// Output is one record per line, fields separated by tabs, ids first, so that scripts can cut
/// them. Errors go to standard error as one line each, "brixel-cli: <text>".
///
/// Runs on the thread that made it, which must have a running event loop while run() runs.
class Cli
{
public:
    Cli(CliEnvironment environment, QTextStream& out, QTextStream& err);
    ~Cli();
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    /// Runs the command line (without the program's name) and gives the exit code.
    QCoro::Task<int> run(QStringList arguments);

    /// Whether the command of `arguments` draws (the summary PDF), so that the process must be
    /// a Qt Gui application.
    static bool needsDrawing(const QStringList& arguments);
    /// The usage text: of every command, or of one.
    static QString usage();
    static QString usage(const QString& command);

private:
    struct Services;
    struct Command;

    QCoro::Task<int> dispatch(QString name, QStringList arguments);

    // Accounts.
    QCoro::Task<int> signUp(QStringList arguments);
    QCoro::Task<int> signIn(QStringList arguments);
    QCoro::Task<int> whoAmI(BXUser user);
    QCoro::Task<int> signOut();
    // Listings; these and the commands below act for the signed-in user.
    QCoro::Task<int> listCases(BXUser user, QStringList arguments);
    QCoro::Task<int> listVersions(BXUser user, QString caseId);
    QCoro::Task<int> listDocuments(BXUser user, QString versionId);
    QCoro::Task<int> listRecipients(BXUser user, QString versionId);
    // Drafts.
    QCoro::Task<int> newCase(BXUser user, QString name);
    QCoro::Task<int> reply(BXUser user, QString caseId);
    QCoro::Task<int> addDocuments(BXUser user, QString versionId, QStringList files);
    QCoro::Task<int> replaceDocument(BXUser user, QString documentId, QString file);
    QCoro::Task<int> removeDocument(BXUser user, QString documentId);
    QCoro::Task<int> setNote(BXUser user, QString versionId, QString text);
    QCoro::Task<int> addRecipient(BXUser user, QString versionId, QString email);
    QCoro::Task<int> removeRecipient(BXUser user, QString versionId, QString email);
    QCoro::Task<int> send(BXUser user, QString versionId);
    // Reading and handing on.
    QCoro::Task<int> fetch(BXUser user, QStringList arguments);
    QCoro::Task<int> markRead(BXUser user, QString versionId);
    QCoro::Task<int> exportCase(BXUser user, QStringList arguments);
    QCoro::Task<int> compare(QStringList arguments);

    /// Opens the back end the settings name (once) and resumes the kept session; the signed-in
    /// user's record, or an error that says to sign in.
    QCoro::Task<Result<BXUser>> signedInUser();
    Status openServices();
    /// The translated text of `key` in the language of `language` (English when empty).
    QString tr(QStringView key) const;
    void useLanguage(const QString& language);

    /// Writes the records as lines or, with --json, as JSON.
    void print(const Listing& listing);
    int fail(const QString& text);
    int fail(const Error& error);
    int usageError(const QString& text);

    [[nodiscard]] QString sessionFile() const;
    std::optional<QString> password();
    /// "<done>/<all> <what>" on standard error while it is a terminal; nothing when piped.
    void progress(int done, int all, const QString& what);

    CliEnvironment m_env;
    Translations m_translations;
    bool m_json = false;
    QString m_command; // the command being run, for its usage
    QTextStream& m_out;
    QTextStream& m_err;
    std::unique_ptr<Services> m_services;
};

} // namespace bx
