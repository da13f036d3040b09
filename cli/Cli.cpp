/*
 * Runs one brixel-cli command: run takes off --json, dispatch checks the command's name and
 * argument count and starts the coroutine that carries it out, and that coroutine's result becomes
 * the exit status. The services are opened on first need and then shared through m_services.
 * Commands for a signed-in user first resume the session whose token signIn wrote to the session
 * file, so a signin has to come before them, in an earlier call of the program. Lookups by id then
 * pass through visibleCase, visibleVersion or ownDraft, which decide whether this user may see or
 * change the record. Records are collected in a Listing and printed to the output stream, while
 * refusals, progress and log lines go to the error stream.
 */
#include "Cli.h"

#include "cli/ComparisonListing.h"
#include "documents/DocumentServices.h"
#include "documents/compare/Comparison.h"
#include "documents/summary/SummaryExport.h"
#include "documents/summary/SummaryPdf.h"
#include "documents/summary/VersionSummary.h"
#include "lib/base/Files.h"
#include "lib/base/FolderAssets.h"
#include "lib/base/Translations.h"
#include "store/DBServices.h"
#include "store/NewAccount.h"
#include "store/StorageLayout.h"
#include "store/SystemClock.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/CloudBackend.h"
#include "store/cloud/CrashReports.h"
#include "store/cloud/DeploymentSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace bx {

namespace {

/// Crash reports that also tell the person at the terminal: every log line of the failure
/// convention goes to the back end's reports and to standard error.
class TerminalCrashReports : public CrashReports
{
public:
    // Keeps two references and owns neither, so the wrapped reports and the stream have to outlive
    // this object.
    TerminalCrashReports(CrashReports& inner, QTextStream& err) : m_inner(inner), m_err(err) {}

    void setCustomKey(const QString& name, const QString& value) override { m_inner.setCustomKey(name, value); }
    void setUserIdentifier(const QString& id) override { m_inner.setUserIdentifier(id); }
    void log(const QString& line) override
    {
        m_inner.log(line);
        // The first line is the message; the stack trace stays in the reports.
        m_err << "brixel-cli: " << line.section(QStringLiteral(", "), 0, 0) << Qt::endl;
    }
    // Passed on without printing: the terminal shows the message line that came through log, while
    // the error with its stack trace goes to the back end's reports.
    void recordError(const QString& error, const QString& stackTrace, bool fatal) override
    {
        m_inner.recordError(error, stackTrace, fatal);
    }
    void recordFrameworkError(const QString& details) override { m_inner.recordFrameworkError(details); }

private:
    CrashReports& m_inner;
    QTextStream& m_err;
};

/// The back end as the services see it, with the crash reports above.
class TerminalCloud : public CloudApp
{
public:
    // The second initialiser reads the member m_inner, not the parameter inner, which has been
    // moved from by then and is null.
    TerminalCloud(std::unique_ptr<CloudApp> inner, QTextStream& err)
        : m_inner(std::move(inner)), m_reports(m_inner->crashReports(), err)
    {
    }

    CloudAuth& auth() override { return m_inner->auth(); }
    DocumentStore& store() override { return m_inner->store(); }
    ObjectStorage& storage() override { return m_inner->storage(); }
    CrashReports& crashReports() override { return m_reports; }
    // The secondary instance is handed out as it comes, without this wrapper, so what it logs to
    // its own crash reports does not pass through m_reports.
    std::unique_ptr<CloudApp> createSecondaryInstance() override { return m_inner->createSecondaryInstance(); }

    CloudApp& inner() { return *m_inner; }

private:
    // Has to stay declared before m_reports: members are built in this order and destroyed in
    // reverse, and m_reports holds a reference to the crash reports that m_inner returns.
    std::unique_ptr<CloudApp> m_inner;
    TerminalCrashReports m_reports;
};

// A default-constructed Timestamp stands for "no time" and prints as "-", so the column is still
// filled in the tab-separated output.
QString timeText(const Timestamp& time)
{
    return time == Timestamp() ? QStringLiteral("-") : time.toUtcIsoText();
}

/// A field of an output line: tabs and line ends would split the record, so they become blanks.
QString field(QString text)
{
    // Each character is replaced one for one, so the length stays the same: "a\r\nb" becomes "a",
    // two blanks, "b". Listing::text calls this for tab-separated output; in JSON the value keeps
    // its line ends, which the JSON writer escapes.
    for (QChar& c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    }
    return text;
}

} // namespace

/// Records to print: as tab-separated lines, or with --json as one JSON array of objects
/// keyed by field name.
class Listing
{
public:
    // The keys name the columns for JSON; the tab-separated form prints no header line. Values
    // belong to keys by position, so each add has to give its values in the order of this list.
    explicit Listing(QStringList keys) : m_keys(std::move(keys)) {}

    void add(QStringList values) { m_rows.append(std::move(values)); }

    // With no rows the JSON form is "[]" and a line end, and the tab-separated form is an empty
    // string, so a script sees no lines at all.
    [[nodiscard]] QString text(bool json) const
    {
        if (json) {
            QJsonArray rows;
            for (const QStringList& row : m_rows) {
                QJsonObject object;
                // The loop runs over the keys, not the values: a row that is too short gets empty
                // strings for the rest, and values beyond the last key do not appear in the JSON.
                // Each value goes in as a string, so a size of 1005 is written as "1005".
                // QJsonObject orders its members by key, so a reader has to go by name, not by
                // position.
                for (qsizetype i = 0; i < m_keys.size(); ++i)
                    object.insert(m_keys.at(i), row.value(i));
                rows.append(object);
            }
            return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)) + u'\n';
        }
        QString out;
        for (const QStringList& row : m_rows) {
            QStringList cleaned;
            for (const QString& f : row)
                cleaned << field(f);
            out += cleaned.join(u'\t') + u'\n';
        }
        return out;
    }

private:
    QStringList m_keys;
    QList<QStringList> m_rows;
};

namespace {

/// Takes `--name value` out of `arguments`; nothing when absent. A flag without its value is
/// an error.
Result<std::optional<QString>> takeOption(QStringList& arguments, const QString& name)
{
    // Looks for the name as an argument of its own, so "--to=out" is not recognised. From ["v1",
    // "--to", "out"] it finds position 1, returns "out" and leaves ["v1"]. A second "--to" with
    // its value would stay in the list, where the callers' check of the remaining arguments turns
    // it down.
    const qsizetype at = arguments.indexOf(name);
    if (at < 0)
        return std::optional<QString>();
    if (at + 1 >= arguments.size())
        return Error(QStringLiteral("%1 needs a value").arg(name), QStringLiteral("usage"));
    // Whatever follows the name is taken as its value, even when it starts with "--". Callers that
    // also know flags take those out first: for "cases --search --unread" the flag is gone by now,
    // so --search is reported as lacking its value.
    const QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return std::optional<QString>(value);
}

bool takeFlag(QStringList& arguments, const QString& name)
{
    // Removes each occurrence, so a flag given twice counts as given once and leaves nothing
    // behind to be mistaken for a positional argument.
    return arguments.removeAll(name) > 0;
}

/// The arguments "ID --to TARGET [--force]" of fetch and export.
struct TargetArguments
{
    QString id;
    QString target;
    bool force = false;
};

// Takes its own copy of the arguments and consumes it: once --force and --to are out, exactly one
// argument, the id, has to remain. The error text here is not shown to the user, because fetch and
// exportCase both answer a failure with a usage text of their own.
Result<TargetArguments> takeTarget(QStringList arguments)
{
    TargetArguments parsed;
    parsed.force = takeFlag(arguments, QStringLiteral("--force"));
    Result<std::optional<QString>> target = takeOption(arguments, QStringLiteral("--to"));
    // The order of the tests matters: the first catches --to without a value, and just when that
    // passed may the result be dereferenced to see whether --to was given at all. The two stars
    // below go through the Result and then through the optional.
    if (!target || !*target || arguments.size() != 1)
        return Error(QStringLiteral("an id and --to"), QStringLiteral("usage"));
    parsed.id = arguments.first();
    parsed.target = **target;
    return parsed;
}

/// The user's recipient record on a version, when there is one.
const BXVersionUser* recordOf(const std::vector<BXVersionUser>& recipients, const QString& userId)
{
    // The pointer leads into the caller's vector and is valid as long as that vector is neither
    // changed nor destroyed. When a user has several records, the first one counts; null means
    // there is none.
    const auto it = std::find_if(recipients.begin(), recipients.end(),
                                 [&](const BXVersionUser& r) { return r.userId == userId; });
    return it == recipients.end() ? nullptr : &*it;
}

} // namespace

// What the commands share, built together by openServices. The members stand in the order of their
// dependencies: db is made from cloud and clock, documents from db and clock. C++ destroys them in
// reverse, so the users go before what they use; a new member belongs after whatever it refers to.
struct Cli::Services
{
    DeploymentSettings settings;
    std::unique_ptr<TerminalCloud> cloud;
    SystemClock clock;
    std::unique_ptr<DBServices> db;
    std::unique_ptr<DocumentServices> documents;
    // Handed to sendVersion, fetchLocalCopy and exportCaseArchive with each call, so it is derived
    // once here instead of once per command step.
    QByteArray key;
};

Cli::Cli(CliEnvironment environment, QTextStream& out, QTextStream& err)
    : m_env(std::move(environment)), m_out(out), m_err(err)
{
    // Gives tr() a table from the start, for messages printed before the user's language is known.
    // signUp and signedInUser switch to the language of the profile later on.
    useLanguage(QStringLiteral("en"));
}

// Defined here and not in the class, because destroying the services needs the complete type
// Services, which this file defines.
Cli::~Cli() = default;

namespace {

/// Each command with its arguments, in the order the usage lists them.
const std::pair<const char*, const char*> CommandUsage[] = {
    {"signup", "signup EMAIL --first-name F --last-name L --country C [--company C] [--telephone T]\n"
               "       [--language en|de|fr|es|ko|ja|zh] [--guest] --accept-terms   (password on standard input)"},
    {"signin", "signin EMAIL [--resend-verification]   (password from BRIXEL_PASSWORD or standard input)"},
    {"whoami", "whoami"},
    {"signout", "signout"},
    {"cases", "cases [--archived] [--unread] [--search WORDS]"},
    {"versions", "versions CASE"},
    {"documents", "documents VERSION"},
    {"recipients", "recipients VERSION"},
    {"new-case", "new-case NAME"},
    {"reply", "reply CASE"},
    {"add-documents", "add-documents VERSION FILE..."},
    {"replace", "replace DOCUMENT FILE"},
    {"remove-document", "remove-document DOCUMENT"},
    {"note", "note VERSION TEXT"},
    {"add-recipient", "add-recipient VERSION EMAIL"},
    {"remove-recipient", "remove-recipient VERSION EMAIL"},
    {"send", "send VERSION"},
    {"fetch", "fetch VERSION --to FOLDER [--force]"},
    {"read", "read VERSION"},
    {"export", "export CASE --to FILE.zip [--force]"},
    {"compare", "compare OLD NEW   (two local files of one kind: txt, docx, xlsx, csv, pdf)"},
};

} // namespace

QString Cli::usage()
{
    QString text = QStringLiteral("usage: brixel-cli [--json] <command> [arguments]\n\n");
    for (const auto& [name, line] : CommandUsage)
        text += QStringLiteral("  ") + QString::fromUtf8(line) + u'\n';
    text += QStringLiteral("\nListings print one record per line, tab-separated, ids first; --json prints JSON.\n"
                           "Exit status: 0 done, 1 refused or failed, 2 a wrong command line.\n");
    return text;
}

QString Cli::usage(const QString& command)
{
    // Finds the line by the exact command name. An unknown name, or an empty one, falls through to
    // the complete usage, so the caller need not check the name first.
    for (const auto& [name, line] : CommandUsage)
        if (command == QLatin1String(name))
            return QStringLiteral("usage: brixel-cli [--json] ") + QString::fromUtf8(line) + u'\n';
    return usage();
}

void Cli::print(const Listing& listing)
{
    m_out << listing.text(m_json);
    // Flushed at once so the records are out before a command writes more to the error stream, as
    // signUp does with its sentence about the mail and addDocuments with its count of failures.
    m_out.flush();
}

// Redraws a single line, for instance "2/3 plan.pdf". The return character goes back to its start,
// and the escape sequence at the end clears what a longer name left behind. The name is cut to 60
// characters, since a line that wraps could not be overwritten this way. When done reaches all,
// the line is ended, so callers have to count up to exactly all.
void Cli::progress(int done, int all, const QString& what)
{
    // Without a terminal nothing is written, which keeps the control characters out of log files
    // and pipes.
    if (!m_env.stderrIsTerminal)
        return;
    m_err << '\r' << done << '/' << all << ' ' << what.left(60) << "\x1b[K";
    if (done == all)
        m_err << '\n';
    m_err.flush();
}

bool Cli::needsDrawing(const QStringList& arguments)
{
    return !arguments.isEmpty() && arguments.first() == QLatin1String("export");
}

void Cli::useLanguage(const QString& language)
{
    // Texts of an unknown or unreadable language fall back to English, then to their keys.
    FolderAssets assets(m_env.assetRoot);
    // An unsupported code is replaced before anything is loaded. The second load below then serves
    // a supported language whose table cannot be read; in that case the English texts are used,
    // while the language code stays the one asked for. If that load fails too, the table is empty
    // and tr() is left with the keys.
    const QString code = Translations::supportedLanguages().contains(language) ? language : Translations::fallbackLanguage();
    Result<Translations::Table> table = Translations::loadTable(assets, code);
    if (!table && code != Translations::fallbackLanguage())
        table = Translations::loadTable(assets, Translations::fallbackLanguage());
    m_translations = Translations(code, table ? *table : Translations::Table{});
}

QString Cli::tr(QStringView key) const
{
    return m_translations.translate(key);
}

// Prints the reason and returns the status for "refused or failed", so a command can end with
// co_return fail(...). A wrong command line goes through usageError instead, which has a status of
// its own.
int Cli::fail(const QString& text)
{
    m_err << "brixel-cli: " << text << Qt::endl;
    return cliexit::Failed;
}

int Cli::fail(const Error& error)
{
    return fail(error.message);
}

int Cli::usageError(const QString& text)
{
    // Prints the usage of m_command, which run sets before it dispatches. A command coroutine
    // started in another way would show the usage of whichever command was set last.
    m_err << "brixel-cli: " << text << "\n\n" << usage(m_command);
    m_err.flush();
    return cliexit::Usage;
}

// Chooses the place of the session token, from the most specific setting to the least.
// BRIXEL_CLI_SESSION names the file itself; otherwise the file lies below XDG_STATE_HOME, or below
// .local/state in the home folder: with HOME=/home/ann that is
// /home/ann/.local/state/brixel/cli-session. signIn, signedInUser and signOut all ask here, so
// they have to run with the same variables to find the same file.
QString Cli::sessionFile() const
{
    const QString named = m_env.variables.value(QStringLiteral("BRIXEL_CLI_SESSION"));
    if (!named.isEmpty())
        return named;
    QString state = m_env.variables.value(QStringLiteral("XDG_STATE_HOME"));
    if (state.isEmpty())
        state = m_env.variables.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.local/state");
    return state + QStringLiteral("/brixel/cli-session");
}

// The variable wins as soon as it is set, even when it is empty: the result is then an empty
// password, and standard input is not read. No value at all means that no line could be read,
// which the callers report differently from a password that is turned down.
std::optional<QString> Cli::password()
{
    // Trimmed as the account screens trim what is typed.
    if (m_env.variables.contains(QStringLiteral("BRIXEL_PASSWORD")))
        return m_env.variables.value(QStringLiteral("BRIXEL_PASSWORD")).trimmed();
    if (!m_env.readLine)
        return std::nullopt;
    const std::optional<QString> typed = m_env.readLine();
    if (!typed)
        return std::nullopt;
    return typed->trimmed();
}

// Opens the back end and builds the services the first time; later calls return at once. An error
// on the way leaves m_services empty, so a later call starts over. Commands that use m_services
// need this to have succeeded before, either directly or through signedInUser.
Status Cli::openServices()
{
    if (m_services)
        return {};
    Result<DeploymentSettings> settings =
        DeploymentSettings::load(m_env.variables.value(QStringLiteral("BRIXEL_SETTINGS"), DeploymentSettings::defaultSettingsFile()),
                                 m_env.variables);
    if (!settings)
        return Error(settings.error()).at(QStringLiteral("reading the deployment settings"));
    Error openError;
    std::unique_ptr<CloudApp> cloud = openCloudBackend(*settings, &openError);
    // The back end reports a failure through openError, and a message in it is the sign to stop.
    // The pointer must not be used before this test.
    if (!openError.message.isEmpty())
        return openError;
    auto services = std::make_unique<Services>();
    services->settings = *settings;
    // Has to come before the next line: the key is derived from the settings and the opened back
    // end, and after the move cloud is null.
    services->key = deploymentEncryptionKey(*settings, *cloud);
    services->cloud = std::make_unique<TerminalCloud>(std::move(cloud), m_err);
    services->db = std::make_unique<DBServices>(*services->cloud, services->clock);
    // Copied so that the function below owns its text. It captures no pointer to this object and
    // can be called at a later time, when the conversion settings are wanted.
    const QString assetRoot = m_env.assetRoot;
    services->documents = std::make_unique<DocumentServices>(
        *services->db, services->clock, DocumentSettings::fromDeployment(*settings, [assetRoot] {
            return FolderAssets(assetRoot).readBytes(PdfConversion::SettingsAsset);
        }));
    // Assigned last, when each part has been built, because a set m_services is what tells the
    // next call that the services are ready.
    m_services = std::move(services);
    return {};
}

// Turns the stored token back into a user: services, session file, token, account, then the user's
// record. The code that follows in a command can rely on m_services being open, on a filled
// userId, and on messages in the user's language.
QCoro::Task<Result<BXUser>> Cli::signedInUser()
{
    if (Status opened = openServices(); !opened)
        co_return opened.error();
    QFile file(sessionFile());
    if (!file.open(QIODevice::ReadOnly))
        co_return Error(QStringLiteral("not signed in: run brixel-cli signin EMAIL first"), QStringLiteral("no-current-user"));
    // Trimmed because signIn ends the file with a line end, which is not part of the token.
    const QString token = QString::fromLatin1(file.readAll()).trimmed();
    CloudAuth& auth = m_services->cloud->auth();
    QCoro::Task<Result<Account>> resuming = auth.resumeSession(token);
    const Result<Account> account = co_await resuming;
    if (!account) {
        // A token the back end no longer knows is of no further use; one that could not be
        // checked (a dead network, a back end in trouble) is kept for the next call.
        if (account.error().code == QLatin1String("session-expired")) {
            QFile::remove(file.fileName());
            co_return Error(account.error().message + QStringLiteral(" (brixel-cli signin EMAIL)"), account.error().code);
        }
        co_return account.error();
    }
    QCoro::Task<Result<BXUser>> reading = m_services->db->findRecord<BXUser>(DBServices::Users, account->uid);
    Result<BXUser> user = co_await reading;
    if (!user)
        co_return Error(QStringLiteral("the user record of %1 cannot be read: %2").arg(account->email, user.error().message));
    // A record that does not carry its own id gets it from the account. The checks that follow
    // compare this id with participants and recipient records, and an empty one would match none
    // of them.
    if (user->userId.isEmpty())
        user->userId = account->uid;
    useLanguage(user->language);
    co_return BXUser(*user);
}

struct Cli::Command
{
    QString name;
    int minArguments;
    int maxArguments; // -1: any number
};

QCoro::Task<int> Cli::run(QStringList arguments)
{
    // Taken out before the command name is read, so --json may stand before or after the command:
    // "--json cases" and "cases --json" do the same.
    m_json = takeFlag(arguments, QStringLiteral("--json"));
    // Three cases end here. No arguments at all prints the usage with the status of a wrong
    // command line; "help" or "--help" prints it with status 0; and with a second argument, as in
    // "help send", just that command's usage is printed.
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("help")) {
        m_out << (arguments.size() > 1 ? usage(arguments.at(1)) : usage());
        m_out.flush();
        co_return arguments.isEmpty() ? cliexit::Usage : cliexit::Ok;
    }
    const QString name = arguments.takeFirst();
    m_command = name;
    // Asked for anywhere after the command, help is shown in place of running it: "send v1 --help"
    // sends nothing.
    if (arguments.contains(QStringLiteral("--help"))) {
        m_out << usage(name);
        m_out.flush();
        co_return cliexit::Ok;
    }
    // The list is moved into the coroutine, which takes its parameters by value. They then live in
    // its own frame and stay valid across each suspension, which a reference to a caller's
    // variable would not guarantee.
    QCoro::Task<int> running = dispatch(name, std::move(arguments));
    const int code = co_await running;
    m_out.flush();
    m_err.flush();
    co_return code;
}

// Decides by name in three steps: the number of arguments, the commands that need no signed-in
// user, then the others. A new command for signed-in users needs an entry in CommandUsage, one in
// signedInCommands, a branch below, and a row in this table if its arguments are positional.
QCoro::Task<int> Cli::dispatch(QString name, QStringList arguments)
{
    // Commands with fixed arguments: name, least and most positional arguments.
    static const Command commands[] = {
        {QStringLiteral("whoami"), 0, 0},           {QStringLiteral("signout"), 0, 0},
        {QStringLiteral("versions"), 1, 1},         {QStringLiteral("documents"), 1, 1},
        {QStringLiteral("recipients"), 1, 1},       {QStringLiteral("new-case"), 1, 1},
        {QStringLiteral("reply"), 1, 1},            {QStringLiteral("add-documents"), 2, -1},
        {QStringLiteral("replace"), 2, 2},          {QStringLiteral("remove-document"), 1, 1},
        {QStringLiteral("note"), 2, 2},             {QStringLiteral("add-recipient"), 2, 2},
        {QStringLiteral("remove-recipient"), 2, 2}, {QStringLiteral("send"), 1, 1},
        {QStringLiteral("read"), 1, 1},
    };
    // Commands that take options (signup, signin, cases, fetch, export) and compare are not in the
    // table and check their own arguments, since a plain count cannot judge them.
    const auto fixed = std::find_if(std::begin(commands), std::end(commands), [&](const Command& c) { return c.name == name; });
    if (fixed != std::end(commands)) {
        const int count = int(arguments.size());
        // A maximum of -1 skips the upper test: "add-documents v1" fails with one argument where
        // two are needed, while a version followed by ten files passes.
        if (count < fixed->minArguments || (fixed->maxArguments >= 0 && count > fixed->maxArguments))
            co_return usageError(QStringLiteral("%1: wrong number of arguments").arg(name));
    }
    // value() gives an empty string for a position that does not exist, so these two lines hold
    // for commands without arguments too.
    const QString first = arguments.value(0);
    const QString second = arguments.value(1);
    // These four run without resuming a session first: signup and signin come before there is one,
    // compare works on local files, and signout deals with the session file itself and succeeds
    // when there is none.
    if (name == QLatin1String("signup") || name == QLatin1String("signin") || name == QLatin1String("signout")
        || name == QLatin1String("compare")) {
        QCoro::Task<int> running = name == QLatin1String("signup")  ? signUp(arguments)
                                   : name == QLatin1String("signin") ? signIn(arguments)
                                   : name == QLatin1String("compare") ? compare(arguments)
                                                                      : signOut();
        const int code = co_await running;
        co_return code;
    }
    static const QStringList signedInCommands{
        QStringLiteral("whoami"),   QStringLiteral("cases"),           QStringLiteral("versions"),
        QStringLiteral("documents"), QStringLiteral("recipients"),     QStringLiteral("new-case"),
        QStringLiteral("reply"),    QStringLiteral("add-documents"),   QStringLiteral("replace"),
        QStringLiteral("remove-document"), QStringLiteral("note"),     QStringLiteral("add-recipient"),
        QStringLiteral("remove-recipient"), QStringLiteral("send"),    QStringLiteral("fetch"),
        QStringLiteral("read"),     QStringLiteral("export")};
    // Tested before the session is resumed, so a mistyped command is answered as a usage error
    // even when nobody is signed in or the back end cannot be reached.
    if (!signedInCommands.contains(name))
        co_return usageError(QStringLiteral("unknown command %1").arg(name));

    // Every other command acts for the signed-in user.
    QCoro::Task<Result<BXUser>> resuming = signedInUser();
    const Result<BXUser> signedIn = co_await resuming;
    if (!signedIn)
        co_return fail(signedIn.error());
    const BXUser& user = *signedIn;
    // The lambda has no co_await or co_return, so it is a plain function that runs to its end here
    // and returns the task of the chosen command. Its captured references are therefore not used
    // after this statement, and the commands receive the user and the texts by value.
    QCoro::Task<int> running = [&]() -> QCoro::Task<int> {
        if (name == QLatin1String("whoami"))
            return whoAmI(user);
        if (name == QLatin1String("cases"))
            return listCases(user, arguments);
        if (name == QLatin1String("versions"))
            return listVersions(user, first);
        if (name == QLatin1String("documents"))
            return listDocuments(user, first);
        if (name == QLatin1String("recipients"))
            return listRecipients(user, first);
        if (name == QLatin1String("new-case"))
            return newCase(user, first);
        if (name == QLatin1String("reply"))
            return reply(user, first);
        if (name == QLatin1String("add-documents"))
            return addDocuments(user, first, arguments.mid(1));
        if (name == QLatin1String("replace"))
            return replaceDocument(user, first, second);
        if (name == QLatin1String("remove-document"))
            return removeDocument(user, first);
        if (name == QLatin1String("note"))
            return setNote(user, first, second);
        if (name == QLatin1String("add-recipient"))
            return addRecipient(user, first, second);
        if (name == QLatin1String("remove-recipient"))
            return removeRecipient(user, first, second);
        if (name == QLatin1String("send"))
            return send(user, first);
        if (name == QLatin1String("fetch"))
            return fetch(user, arguments);
        if (name == QLatin1String("read"))
            return markRead(user, first);
        // The last branch has no test of its own: a name that is in signedInCommands but has no
        // branch above would end up here and run as an export.
        return exportCase(user, arguments);
    }();
    const int code = co_await running;
    co_return code;
}

// Accounts ------------------------------------------------------------------------------

QCoro::Task<int> Cli::signUp(QStringList arguments)
{
    const bool accepted = takeFlag(arguments, QStringLiteral("--accept-terms"));
    newaccount::Profile profile;
    profile.guest = takeFlag(arguments, QStringLiteral("--guest"));
    // Ties each option to the field of the profile it fills. An option that is not given leaves
    // the profile's own default in place, so the loop needs no case for it.
    const std::pair<QString, QString*> options[] = {
        {QStringLiteral("--first-name"), &profile.firstName}, {QStringLiteral("--last-name"), &profile.lastName},
        {QStringLiteral("--company"), &profile.company},      {QStringLiteral("--telephone"), &profile.telephone},
        {QStringLiteral("--country"), &profile.country},      {QStringLiteral("--language"), &profile.language},
    };
    for (const auto& [option, into] : options) {
        Result<std::optional<QString>> value = takeOption(arguments, option);
        if (!value)
            co_return usageError(value.error().message);
        if (*value)
            *into = **value;
    }
    // With flags and options taken out, one argument has to be left: the address. A misspelt
    // option stays in the list and is caught here, since it makes the count two or more.
    if (arguments.size() != 1)
        co_return usageError(QStringLiteral("signup: give one e-mail address"));
    profile.email = arguments.first();
    if (!Translations::supportedLanguages().contains(profile.language))
        co_return usageError(QStringLiteral("--language: one of %1").arg(Translations::supportedLanguages().join(u' ')));
    useLanguage(profile.language);
    if (!accepted)
        co_return fail(QStringLiteral("the terms of use must be accepted: read them in the sign-up screen and give --accept-terms"));

    std::optional<QString> typed = password();
    if (!typed)
        co_return fail(QStringLiteral("no password on standard input"));
    // The checks of the sign-up form, in its order; the password is its own confirmation here.
    const std::pair<QString, QString> fields[] = {
        {newaccount::FirstName, profile.firstName}, {newaccount::LastName, profile.lastName},
        {newaccount::Company, profile.company},     {newaccount::Telephone, profile.telephone},
        {newaccount::Email, profile.email},         {newaccount::Country, profile.country},
        {newaccount::Password, *typed},
    };
    // The loop does not stop at the first failure, so one run names each field that has to be
    // corrected. This happens before the services are opened: input that fails these checks never
    // reaches the back end.
    bool passed = true;
    for (const auto& [name, value] : fields) {
        if (const std::optional<QString> failed = newaccount::checkField(name, value, *typed)) {
            m_err << "brixel-cli: " << name << ": " << *failed << Qt::endl;
            passed = false;
        }
    }
    if (!passed)
        co_return cliexit::Failed;

    if (Status opened = openServices(); !opened)
        co_return fail(opened.error());
    CloudAuth& auth = m_services->cloud->auth();
    QCoro::Task<Result<Account>> creating = auth.createAccount(profile.email.trimmed(), *typed);
    typed->fill(u' ');
    const Result<Account> account = co_await creating;
    if (!account)
        co_return fail(QStringLiteral("sign-up failed: ") + account.error().message);
    QCoro::Task<Status> completing = newaccount::completeRegistration(
        auth, m_services->cloud->store(), m_services->clock, *account, newaccount::userRecord(profile));
    const Status completed = co_await completing;
    // Signs out whether or not the registration was completed, and looks at the result of the
    // registration just afterwards. A sign-up leaves no session file; the new user runs signin
    // next, which asks for a verified address.
    QCoro::Task<Status> leaving = auth.signOut();
    (void)co_await leaving;
    if (!completed)
        co_return fail(QStringLiteral("sign-up failed: ") + completed.error().message);
    Listing created({QStringLiteral("userId"), QStringLiteral("email")});
    created.add({account->uid, account->email});
    print(created);
    // Goes to the error stream, so that standard output holds nothing but the record, which a
    // script may parse as JSON.
    m_err << "A verification mail has been sent to " << account->email << "." << Qt::endl;
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::signIn(QStringList arguments)
{
    const bool resend = takeFlag(arguments, QStringLiteral("--resend-verification"));
    if (arguments.size() != 1)
        co_return usageError(QStringLiteral("signin: give one e-mail address"));
    const QString email = arguments.first().trimmed();
    if (Status opened = openServices(); !opened)
        co_return fail(opened.error());
    std::optional<QString> typed = password();
    if (!typed)
        co_return fail(QStringLiteral("no password: set BRIXEL_PASSWORD or give it on standard input"));
    CloudAuth& auth = m_services->cloud->auth();
    QCoro::Task<Result<Account>> signingIn = auth.signIn(email, *typed);
    typed->fill(u' ');
    const Result<Account> account = co_await signingIn;
    if (!account)
        co_return fail(QStringLiteral("sign-in failed: ") + account.error().message);
    QCoro::Task<Result<bool>> checking = auth.isEmailVerified(*account);
    const Result<bool> verified = co_await checking;
    // A check that failed is treated like an address that is not verified: in both cases no
    // session is kept, and the account is signed out again below.
    if (!verified || !*verified) {
        QString text = QStringLiteral("the e-mail address %1 is not verified yet").arg(account->email);
        if (resend) {
            // The mail has to be asked for while the account is still signed in, so this stands
            // before the sign-out. If it cannot be sent, the reason is added to the message and
            // the command still ends as refused.
            QCoro::Task<Status> mailing = auth.sendVerificationMail(*account);
            const Status mailed = co_await mailing;
            text += mailed ? QStringLiteral("; a new verification mail has been sent")
                           : QStringLiteral("; the verification mail could not be sent: ") + mailed.error().message;
        } else {
            text += QStringLiteral(" (--resend-verification sends a new verification mail)");
        }
        QCoro::Task<Status> leaving = auth.signOut();
        (void)co_await leaving;
        co_return fail(text);
    }
    QCoro::Task<Result<QString>> keeping = auth.keepSession();
    const Result<QString> token = co_await keeping;
    if (!token)
        co_return fail(QStringLiteral("the session cannot be kept: ") + token.error().message);
    const QFileInfo file(sessionFile());
    // The folder may not exist on first use, so it is made before the file is written. The write
    // is skipped when that failed, and stored keeps the first error for the message below.
    Status stored = files::ensureFolder(file.path(), {});
    if (stored)
        stored = files::writeFileAtomically(file.filePath(), token->toLatin1() + '\n', {});
    if (!stored) {
        // Without a stored token the next call could not resume this session, so it is ended here
        // and not left open.
        QCoro::Task<Status> leaving = auth.signOut();
        (void)co_await leaving;
        co_return fail(QStringLiteral("the session cannot be kept: ") + stored.error().message);
    }
    // The login time, as the workspace stamps it.
    QCoro::Task<Result<BXUser>> reading = m_services->db->findRecord<BXUser>(DBServices::Users, account->uid);
    Result<BXUser> user = co_await reading;
    // The session is already stored at this point, so a user record that cannot be read or updated
    // does not undo the sign-in: it just leaves the login time as it was.
    if (user) {
        user->userId = account->uid;
        user->lastLogin = m_services->clock.now();
        QCoro::Task<bool> stamping = m_services->db->updateUser(*user);
        (void)co_await stamping;
    }
    Listing signedIn({QStringLiteral("userId"), QStringLiteral("email")});
    signedIn.add({account->uid, account->email});
    print(signedIn);
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::whoAmI(BXUser user)
{
    Listing me({QStringLiteral("userId"), QStringLiteral("email"), QStringLiteral("name"), QStringLiteral("kind"),
                QStringLiteral("language")});
    me.add({user.userId, user.email, user.displayName(), user.guest ? QStringLiteral("guest") : QStringLiteral("member"),
            user.language});
    print(me);
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::signOut()
{
    if (Status opened = openServices(); !opened)
        co_return fail(opened.error());
    // Without a session file there is nothing to end, and the command succeeds, so signing out
    // twice is no error.
    QFile file(sessionFile());
    if (file.open(QIODevice::ReadOnly)) {
        const QString token = QString::fromLatin1(file.readAll()).trimmed();
        file.close();
        CloudAuth& auth = m_services->cloud->auth();
        // A new process has no current account: the stored token has to be resumed first so that
        // signOut below has a session to end. If the token cannot be resumed, that call is skipped
        // and the file is removed.
        QCoro::Task<Result<Account>> resuming = auth.resumeSession(token);
        const Result<Account> resumed = co_await resuming;
        if (resumed) {
            QCoro::Task<Status> leaving = auth.signOut();
            const Status left = co_await leaving;
            // Returns before the file is removed, so the token is still there and the sign-out can
            // be tried again.
            if (!left)
                co_return fail(QStringLiteral("sign-out failed: ") + left.error().message);
        }
    }
    if (file.exists() && !QFile::remove(file.fileName()))
        co_return fail(QStringLiteral("cannot remove %1").arg(file.fileName()));
    co_return cliexit::Ok;
}

// Listings ------------------------------------------------------------------------------

QCoro::Task<int> Cli::listCases(BXUser user, QStringList arguments)
{
    const bool archived = takeFlag(arguments, QStringLiteral("--archived"));
    const bool unreadOnly = takeFlag(arguments, QStringLiteral("--unread"));
    Result<std::optional<QString>> search = takeOption(arguments, QStringLiteral("--search"));
    if (!search)
        co_return usageError(search.error().message);
    if (!arguments.isEmpty())
        co_return usageError(QStringLiteral("cases: unexpected %1").arg(arguments.first()));
    DBServices& db = *m_services->db;

    std::vector<BXCase> cases;
    // A search leaves the selection and the order to userSearchQuery, and the result is printed as
    // it comes. Without one, the cases are queried by participant and state and sorted here, the
    // latest update first; the stable sort keeps the order of cases updated at the same time.
    if (*search) {
        QCoro::Task<std::vector<BXCase>> searching = db.userSearchQuery(user.userId, !archived, **search);
        cases = co_await searching;
    } else {
        const Query query = Query{DBServices::Cases, {}, std::nullopt}
                                .where(Condition::contains(QStringLiteral("participants"), user.userId))
                                .where(Condition::equals(QStringLiteral("open"), !archived));
        QCoro::Task<Result<std::vector<BXCase>>> listing = db.fetchRecords<BXCase>(query);
        Result<std::vector<BXCase>> found = co_await listing;
        if (!found)
            co_return fail(found.error());
        cases = std::move(*found);
        std::stable_sort(cases.begin(), cases.end(), [](const BXCase& a, const BXCase& b) { return a.updated > b.updated; });
    }
    QCoro::Task<QStringList> unreading = db.getListOfunreadCases(user.userId);
    const QStringList unreadList = co_await unreading;
    // A set, because the loop looks up each case in it: with a list, each lookup would walk all
    // the unread ids.
    const QSet<QString> unread(unreadList.begin(), unreadList.end());
    Listing listing({QStringLiteral("caseId"), QStringLiteral("name"), QStringLiteral("updated"), QStringLiteral("state")});
    for (const BXCase& c : cases) {
        const bool isUnread = unread.contains(c.caseId);
        if (unreadOnly && !isUnread)
            continue;
        // The marks that apply are joined by commas in this order, for example
        // "unread,locked,owner"; a case with none has an empty last column.
        QStringList state;
        if (isUnread)
            state << QStringLiteral("unread");
        if (c.locked)
            state << QStringLiteral("locked");
        if (!c.open)
            state << QStringLiteral("archived");
        // The first participant counts as the owner, which agrees with newCase, where the creator
        // is the one participant a case starts with. value(0) is an empty string for a case
        // without participants, so such a case has no owner.
        if (c.participants.value(0) == user.userId)
            state << QStringLiteral("owner");
        listing.add({c.caseId, c.name, timeText(c.updated), state.join(u',')});
    }
    print(listing);
    co_return cliexit::Ok;
}

namespace {

/// A version the user may see: it exists and names the user among its participants.
QCoro::Task<Result<BXVersion>> visibleVersion(DBServices& db, QString versionId, QString userId)
{
    QCoro::Task<Result<BXVersion>> reading = db.findRecord<BXVersion>(DBServices::Versions, versionId);
    Result<BXVersion> version = co_await reading;
    // A missing version, a failed read and a version of other people all give the same answer, so
    // the message does not tell the user that a foreign id exists. The order of the two tests
    // matters: the participants can be looked at just when the read succeeded.
    if (!version || !version->participants.contains(userId))
        co_return Error(QStringLiteral("no version %1 of yours").arg(versionId), QStringLiteral("not-found"));
    // Fills in the id it was read by when the record lacks it, as the listings and the later
    // updates go by this field.
    if (version->versionId.isEmpty())
        version->versionId = versionId;
    co_return BXVersion(*version);
}

/// A case the user takes part in.
QCoro::Task<Result<BXCase>> visibleCase(DBServices& db, QString caseId, QString userId)
{
    QCoro::Task<Result<BXCase>> reading = db.findRecord<BXCase>(DBServices::Cases, caseId);
    Result<BXCase> theCase = co_await reading;
    // The same rule as in visibleVersion: not found and not a participant cannot be told apart
    // from the message.
    if (!theCase || !theCase->participants.contains(userId))
        co_return Error(QStringLiteral("no case %1 of yours").arg(caseId), QStringLiteral("not-found"));
    if (theCase->caseId.isEmpty())
        theCase->caseId = caseId;
    co_return BXCase(*theCase);
}

/// A draft the user is the author of (the sender on its recipient records), with its records.
struct Draft
{
    BXVersion version;
    std::vector<BXVersionUser> recipients;
};

// The gate for each command that changes a draft. Visibility is tested first, then three things
// together: the version is still a draft, the user has a recipient record on it, and that record
// is the sender's. The recipient records are handed back as well, so that addRecipient,
// removeRecipient and send need not read them again.
QCoro::Task<Result<Draft>> ownDraft(DBServices& db, QString versionId, QString userId)
{
    QCoro::Task<Result<BXVersion>> reading = visibleVersion(db, versionId, userId);
    Result<BXVersion> version = co_await reading;
    if (!version)
        co_return version.error();
    QCoro::Task<std::vector<BXVersionUser>> listing = db.findManyVersionUsersByVersion(versionId);
    std::vector<BXVersionUser> recipients = co_await listing;
    // Points into recipients, which is moved into the result at the end, so the tests on it have
    // to come before that.
    const BXVersionUser* own = recordOf(recipients, userId);
    if (!version->draft || own == nullptr || !own->sender)
        co_return Error(QStringLiteral("version %1 is not a draft of yours").arg(versionId), QStringLiteral("not-a-draft"));
    co_return Draft{*version, std::move(recipients)};
}

} // namespace

QCoro::Task<int> Cli::listVersions(BXUser user, QString caseId)
{
    DBServices& db = *m_services->db;
    // The case is checked first so that a wrong id is reported as an error; the query alone would
    // just give an empty list.
    QCoro::Task<Result<BXCase>> reading = visibleCase(db, caseId, user.userId);
    const Result<BXCase> theCase = co_await reading;
    if (!theCase)
        co_return fail(theCase.error());
    // Filters by participant as well as by case: taking part in the case is not enough to see a
    // version, the version has to name the user too.
    const Query query = Query{DBServices::Versions, {}, std::nullopt}
                            .where(Condition::equals(QStringLiteral("caseId"), caseId))
                            .where(Condition::contains(QStringLiteral("participants"), user.userId));
    QCoro::Task<Result<std::vector<BXVersion>>> fetching = db.fetchRecords<BXVersion>(query);
    Result<std::vector<BXVersion>> versions = co_await fetching;
    if (!versions)
        co_return fail(versions.error());
    sortByPublished(*versions);
    // The third column holds "draft" for a version not yet sent, otherwise its time, or "-" when
    // no time is set.
    Listing listing({QStringLiteral("versionId"), QStringLiteral("name"), QStringLiteral("published"), QStringLiteral("note")});
    for (const BXVersion& v : *versions)
        listing.add({v.versionId, v.name, v.draft ? QStringLiteral("draft") : timeText(v.published), v.note});
    print(listing);
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::listDocuments(BXUser user, QString versionId)
{
    DBServices& db = *m_services->db;
    QCoro::Task<Result<BXVersion>> reading = visibleVersion(db, versionId, user.userId);
    const Result<BXVersion> version = co_await reading;
    if (!version)
        co_return fail(version.error());
    QCoro::Task<std::vector<BXVersionDocument>> fetching = db.findManyVersionDocuments(versionId);
    const std::vector<BXVersionDocument> documents = co_await fetching;
    Listing listing({QStringLiteral("documentId"), QStringLiteral("name"), QStringLiteral("status"), QStringLiteral("size"),
                     QStringLiteral("lastUpdated")});
    // Documents removed from a draft are listed too, with their status; fetch, by contrast, leaves
    // them out.
    for (const BXVersionDocument& d : documents)
        listing.add({d.versionDocumentId, documentFileName(d), statusLabel(d.status), QString::number(d.size),
                     timeText(d.lastUpdated)});
    print(listing);
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::listRecipients(BXUser user, QString versionId)
{
    DBServices& db = *m_services->db;
    QCoro::Task<Result<BXVersion>> reading = visibleVersion(db, versionId, user.userId);
    const Result<BXVersion> version = co_await reading;
    if (!version)
        co_return fail(version.error());
    QCoro::Task<Result<VersionDetails>> detailing = db.getVersionDetails({*version});
    const Result<VersionDetails> details = co_await detailing;
    if (!details)
        co_return fail(details.error());
    Listing listing({QStringLiteral("userId"), QStringLiteral("name"), QStringLiteral("email"), QStringLiteral("role"),
                     QStringLiteral("status"), QStringLiteral("read"), QStringLiteral("received")});
    for (const BXVersionUser& r : details->recipients) {
        // Matches each recipient record with the user it belongs to. When no such user came along,
        // the row is kept, with the id in place of the name and "-" for the address, so nobody on
        // the version goes unlisted.
        const auto named = std::find_if(details->users.begin(), details->users.end(),
                                        [&](const BXUser& u) { return u.userId == r.userId; });
        const QString name = named == details->users.end() ? r.userId : named->displayName();
        const QString email = named == details->users.end() ? QStringLiteral("-") : named->email;
        listing.add({r.userId, name, email, r.sender ? QStringLiteral("sender") : QStringLiteral("recipient"),
                     statusLabel(r.status), r.read ? QStringLiteral("read") : QStringLiteral("unread"), timeText(r.received)});
    }
    print(listing);
    co_return cliexit::Ok;
}

// Drafts --------------------------------------------------------------------------------

namespace {

/// The case's draft (there is at most one: starting a draft locks the case).
QCoro::Task<std::optional<BXVersion>> draftOf(DBServices& db, QString caseId, QString userId)
{
    const Query query = Query{DBServices::Versions, {}, std::nullopt}
                            .where(Condition::equals(QStringLiteral("caseId"), caseId))
                            .where(Condition::contains(QStringLiteral("participants"), userId));
    QCoro::Task<Result<std::vector<BXVersion>>> listing = db.fetchRecords<BXVersion>(query);
    const Result<std::vector<BXVersion>> versions = co_await listing;
    // A failed query looks like "no draft" to the callers; newCase and reply both treat a missing
    // draft as a failed operation.
    if (!versions)
        co_return std::nullopt;
    for (const BXVersion& v : *versions)
        if (v.draft)
            co_return BXVersion(v);
    co_return std::nullopt;
}

} // namespace

QCoro::Task<int> Cli::newCase(BXUser user, QString name)
{
    // Refused before anything is written, so a guest's attempt leaves no case behind.
    if (user.guest)
        co_return fail(QStringLiteral("a guest takes part only in the cases it is invited to and cannot open cases of its own"));
    if (name.trimmed().isEmpty())
        co_return fail(QStringLiteral("new-case: the name is empty"));
    DBServices& db = *m_services->db;
    QCoro::Task<std::optional<BXCase>> creating = db.newCase(name, QStringList{user.userId});
    const std::optional<BXCase> created = co_await creating;
    if (!created)
        co_return fail(tr(u"errorOperation"));
    QCoro::Task<bool> drafting = db.newVersion(user.userId, user.displayName(), *created);
    const bool drafted = co_await drafting;
    // newVersion reports just whether it worked, so the id of the new draft has to be looked up
    // before it can be printed.
    QCoro::Task<std::optional<BXVersion>> finding = draftOf(db, created->caseId, user.userId);
    const std::optional<BXVersion> draft = co_await finding;
    if (!drafted || !draft)
        co_return fail(tr(u"errorOperation"));
    Listing listing({QStringLiteral("caseId"), QStringLiteral("versionId")});
    listing.add({created->caseId, draft->versionId});
    print(listing);
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::reply(BXUser user, QString caseId)
{
    DBServices& db = *m_services->db;
    QCoro::Task<Result<BXCase>> reading = visibleCase(db, caseId, user.userId);
    const Result<BXCase> theCase = co_await reading;
    if (!theCase)
        co_return fail(theCase.error());
    // Tested on the record just read, before a version is started; an archived case would
    // otherwise receive a new draft.
    if (!theCase->open)
        co_return fail(QStringLiteral("the case is archived"));
    QCoro::Task<bool> drafting = db.newVersion(user.userId, user.displayName(), *theCase);
    const bool drafted = co_await drafting;
    if (!drafted)
        co_return fail(tr(u"caseLocked"));
    QCoro::Task<std::optional<BXVersion>> finding = draftOf(db, caseId, user.userId);
    const std::optional<BXVersion> draft = co_await finding;
    if (!draft)
        co_return fail(tr(u"errorOperation"));
    // The carried-over recipient records are written without waiting; the next call may need them.
    while (db.detachedTasksRunning() > 0) {
        // Waits by suspending, 10 ms at a time, so the event loop keeps running and the detached
        // writes can finish. A blocking sleep would hold up the very work this loop waits for.
        QCoro::Task<> pausing = QCoro::sleepFor(std::chrono::milliseconds(10));
        co_await pausing;
    }
    Listing listing({QStringLiteral("versionId")});
    listing.add({draft->versionId});
    print(listing);
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::addDocuments(BXUser user, QString versionId, QStringList paths)
{
    DBServices& db = *m_services->db;
    QCoro::Task<Result<Draft>> reading = ownDraft(db, versionId, user.userId);
    const Result<Draft> draft = co_await reading;
    if (!draft)
        co_return fail(draft.error());
    // Each path is checked before the first file is added: with one missing file among five, the
    // command stops and the draft is unchanged.
    std::vector<DocumentServices::InputFile> files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isFile())
            co_return fail(QStringLiteral("%1: no such file").arg(path));
        files.push_back({info.fileName(), info.absoluteFilePath(), info.size()});
    }
    // newFilesFromOS returns no result, so the documents are listed before and after it, and those
    // whose id was not there before are the ones added.
    QCoro::Task<std::vector<BXVersionDocument>> before = db.findManyVersionDocuments(versionId);
    const std::vector<BXVersionDocument> earlier = co_await before;
    QCoro::Task<> adding = m_services->documents->newFilesFromOS(files, draft->version.caseId, versionId, m_env.appDirectory);
    co_await adding;
    QCoro::Task<std::vector<BXVersionDocument>> after = db.findManyVersionDocuments(versionId);
    const std::vector<BXVersionDocument> now = co_await after;
    int added = 0;
    Listing listing({QStringLiteral("documentId"), QStringLiteral("name")});
    for (const BXVersionDocument& d : now) {
        const bool isNew = std::none_of(earlier.begin(), earlier.end(), [&](const BXVersionDocument& e) {
            return e.versionDocumentId == d.versionDocumentId;
        });
        if (isNew) {
            listing.add({d.versionDocumentId, documentFileName(d)});
            ++added;
        }
    }
    print(listing);
    // The new documents have been printed by now, and the status tells that some are missing: with
    // 3 files given and 2 added, two records are followed by "1 of 3 files could not be added".
    if (added < int(files.size()))
        co_return fail(QStringLiteral("%1 of %2 files could not be added").arg(files.size() - added).arg(files.size()));
    co_return cliexit::Ok;
}

namespace {

/// A document of a draft of the user's, with its version.
QCoro::Task<Result<std::pair<BXVersionDocument, Draft>>> ownDraftDocument(DBServices& db, QString documentId, QString userId)
{
    QCoro::Task<Result<BXVersionDocument>> reading = db.findRecord<BXVersionDocument>(DBServices::VersionDocuments, documentId);
    Result<BXVersionDocument> document = co_await reading;
    if (!document)
        co_return Error(QStringLiteral("no document %1").arg(documentId), QStringLiteral("not-found"));
    if (document->versionDocumentId.isEmpty())
        document->versionDocumentId = documentId;
    // The right to change a document comes from its version: the document names the version, and
    // ownDraft decides. Its error is passed on, so the user learns that the version is not a draft
    // of theirs.
    QCoro::Task<Result<Draft>> drafting = ownDraft(db, document->versionId, userId);
    Result<Draft> draft = co_await drafting;
    if (!draft)
        co_return draft.error();
    co_return std::pair<BXVersionDocument, Draft>(*document, *draft);
}

} // namespace

QCoro::Task<int> Cli::replaceDocument(BXUser user, QString documentId, QString path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        co_return fail(QStringLiteral("%1: no such file").arg(path));
    QCoro::Task<Result<std::pair<BXVersionDocument, Draft>>> reading = ownDraftDocument(*m_services->db, documentId, user.userId);
    const auto found = co_await reading;
    if (!found)
        co_return fail(found.error());
    const auto& [document, draft] = *found;
    // A removed document still has its record in the draft, so it is found by its id and has to be
    // turned down here.
    if (document.status == DocumentStatus::Removed)
        co_return fail(QStringLiteral("the document is removed from the draft"));
    QCoro::Task<> replacing = m_services->documents->updateDocumentFromOS(
        {{info.fileName(), info.absoluteFilePath(), info.size()}}, draft.version.caseId, draft.version.versionId, document,
        m_env.appDirectory);
    co_await replacing;
    // A carried-over document is marked updated; a newly added one keeps its record, so the
    // copy itself tells whether the replacement took place.
    const auto copy = StorageLayout::localCopy(m_env.appDirectory, draft.version.caseId, draft.version.versionId,
                                               document.versionDocumentId, document.extension);
    QFile replaced(copy ? *copy : QString());
    QFile picked(info.absoluteFilePath());
    // The tests go from cheap to costly: without a local copy nothing is opened, and files of
    // different size are not read. Just two files of equal size are read whole into memory and
    // compared byte by byte.
    if (!copy || !replaced.open(QIODevice::ReadOnly) || !picked.open(QIODevice::ReadOnly) || replaced.size() != picked.size()
        || replaced.readAll() != picked.readAll())
        co_return fail(QStringLiteral("the document could not be replaced"));
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::removeDocument(BXUser user, QString documentId)
{
    QCoro::Task<Result<std::pair<BXVersionDocument, Draft>>> reading = ownDraftDocument(*m_services->db, documentId, user.userId);
    const auto found = co_await reading;
    if (!found)
        co_return fail(found.error());
    // Passes on the document alone; the draft that came with it was needed to establish that the
    // user may change it.
    QCoro::Task<> removing = m_services->documents->deleteVersionDocument(found->first);
    co_await removing;
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::setNote(BXUser user, QString versionId, QString text)
{
    QCoro::Task<Result<Draft>> reading = ownDraft(*m_services->db, versionId, user.userId);
    Result<Draft> draft = co_await reading;
    if (!draft)
        co_return fail(draft.error());
    // Replaces the whole note, so an empty text clears it. The other fields go back as ownDraft
    // read them a moment ago.
    draft->version.note = text;
    QCoro::Task<> storing = m_services->db->updateVersion(draft->version);
    co_await storing;
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::addRecipient(BXUser user, QString versionId, QString email)
{
    DBServices& db = *m_services->db;
    QCoro::Task<Result<Draft>> reading = ownDraft(db, versionId, user.userId);
    const Result<Draft> draft = co_await reading;
    if (!draft)
        co_return fail(draft.error());
    QCoro::Task<std::optional<BXUser>> finding = db.findUserByEmail(email);
    const std::optional<BXUser> recipient = co_await finding;
    if (!recipient)
        co_return fail(QStringLiteral("nobody has the address %1: create a guest account for it first "
                                      "(brixel-cli signup %1 --guest ...)")
                           .arg(BXUser::normalizeEmail(email)));
    // Already on the list, in whatever state: nothing is added, and a removed recipient comes back.
    if (const BXVersionUser* existing = recordOf(draft->recipients, recipient->userId)) {
        // The record points into draft->recipients, which lives to the end of this coroutine, so
        // it stays valid while the store works. In any other state there is nothing to write, and
        // the command succeeds, which makes it repeatable.
        if (existing->status == RecipientStatus::Removed) {
            QCoro::Task<> restoring = db.undeleteVersionUser(*existing);
            co_await restoring;
        }
        co_return cliexit::Ok;
    }
    QCoro::Task<> adding = db.newVersionUser(recipient->userId, draft->version.caseId, versionId, false, RecipientStatus::Added, true);
    co_await adding;
    // newVersionUser returns no result, so the list is read again: the new recipient being on it
    // is the proof that the record was written.
    QCoro::Task<std::vector<BXVersionUser>> listing = db.findManyVersionUsersByVersion(versionId);
    const std::vector<BXVersionUser> now = co_await listing;
    if (recordOf(now, recipient->userId) == nullptr)
        co_return fail(tr(u"errorOperation"));
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::removeRecipient(BXUser user, QString versionId, QString email)
{
    DBServices& db = *m_services->db;
    QCoro::Task<Result<Draft>> reading = ownDraft(db, versionId, user.userId);
    const Result<Draft> draft = co_await reading;
    if (!draft)
        co_return fail(draft.error());
    QCoro::Task<std::optional<BXUser>> finding = db.findUserByEmail(email);
    const std::optional<BXUser> recipient = co_await finding;
    // An address nobody has and a user who is not on this version both end as null and get the
    // same message.
    const BXVersionUser* existing = recipient ? recordOf(draft->recipients, recipient->userId) : nullptr;
    if (existing == nullptr)
        co_return fail(QStringLiteral("%1 is no recipient of this version").arg(BXUser::normalizeEmail(email)));
    if (existing->sender)
        co_return fail(QStringLiteral("the sender cannot be removed"));
    // A recipient already removed counts as done: nothing is written, and the command still
    // succeeds.
    if (existing->status != RecipientStatus::Removed) {
        QCoro::Task<> removing = db.deleteVersionUser(*existing);
        co_await removing;
    }
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::send(BXUser user, QString versionId)
{
    DBServices& db = *m_services->db;
    QCoro::Task<Result<Draft>> reading = ownDraft(db, versionId, user.userId);
    Result<Draft> draft = co_await reading;
    if (!draft)
        co_return fail(draft.error());
    // The case is read from the store: the send writes its participants.
    QCoro::Task<Result<BXCase>> readingCase = db.findRecord<BXCase>(DBServices::Cases, draft->version.caseId);
    Result<BXCase> theCase = co_await readingCase;
    if (!theCase)
        co_return fail(tr(u"errorOperation"));
    if (theCase->caseId.isEmpty())
        theCase->caseId = draft->version.caseId;
    QCoro::Task<std::vector<BXVersionDocument>> listing = db.findManyVersionDocuments(versionId);
    std::vector<BXVersionDocument> documents = co_await listing;
    // Asked before the send starts, so a version without anything new is refused while it is still
    // an untouched draft.
    if (DocumentServices::bringsNothingNew(documents, draft->recipients))
        co_return fail(tr(u"identicalVersion"));
    QCoro::Task<Result<bool>> sending = m_services->documents->sendVersion(
        *theCase, draft->version, draft->recipients, std::move(documents), m_env.appDirectory, m_services->key);
    const Result<bool> sent = co_await sending;
    // Two outcomes lead here: the send reported an error, or it ran and answered false. The test
    // for an error has to come first, since just a successful result holds an answer.
    if (!sent || !*sent)
        co_return fail(QStringLiteral("the version was not sent; it stays a draft and can be sent again"));
    co_return cliexit::Ok;
}

// Reading and handing on ----------------------------------------------------------------

QCoro::Task<int> Cli::fetch(BXUser user, QStringList arguments)
{
    Result<TargetArguments> parsed = takeTarget(arguments);
    if (!parsed)
        co_return usageError(QStringLiteral("fetch: give a version and --to FOLDER"));
    const auto [versionId, target, force] = *parsed;
    DBServices& db = *m_services->db;
    QCoro::Task<Result<BXVersion>> reading = visibleVersion(db, versionId, user.userId);
    const Result<BXVersion> version = co_await reading;
    if (!version)
        co_return fail(version.error());
    const QString folder = QFileInfo(target).absoluteFilePath();
    // Creates missing parent folders too, and also succeeds when the folder is already there.
    if (!QDir().mkpath(folder))
        co_return fail(QStringLiteral("cannot create %1").arg(folder));

    QCoro::Task<std::vector<BXVersionDocument>> fetching = db.findManyVersionDocuments(versionId);
    const std::vector<BXVersionDocument> documents = co_await fetching;
    QSet<QString> taken;
    int failed = 0;
    Listing listing({QStringLiteral("documentId"), QStringLiteral("path")});
    // Counts the documents that will be fetched, without the removed ones, so that done below
    // reaches this number on the last of them and progress ends its line.
    const auto shown = std::count_if(documents.begin(), documents.end(),
                                     [](const BXVersionDocument& d) { return d.status != DocumentStatus::Removed; });
    int done = 0;
    for (const BXVersionDocument& document : documents) {
        if (document.status == DocumentStatus::Removed)
            continue;
        // Counted before anything can fail, so a document that is skipped below still moves the
        // display forward.
        progress(++done, int(shown), documentFileName(document));
        // A name any peer may have written: made safe as one part of a path, and kept apart
        // from the others of this version.
        const QString name = unusedName(safeEntryPart(documentFileName(document)),
                                        document.extension == StorageLayout::NoExtension ? QString()
                                                                                        : safeEntryPart(document.extension),
                                        taken);
        const QString destination = QDir(folder).filePath(name);
        // One existing file does not stop the others: it is reported and counted, and the loop
        // goes on. With --force the copy below replaces it.
        if (QFileInfo::exists(destination) && !force) {
            m_err << "brixel-cli: " << destination << " exists (--force replaces it)" << Qt::endl;
            ++failed;
            continue;
        }
        // Works in two steps: the services provide a local copy in the application's folder, then
        // that copy is written to the destination. The user's file is thus a copy of its own, and
        // changing it does not touch the one the application keeps.
        QCoro::Task<std::optional<QString>> fetching = m_services->documents->fetchLocalCopy(
            document, version->caseId, versionId, m_env.appDirectory, m_services->key);
        const std::optional<QString> copy = co_await fetching;
        if (!copy) {
            m_err << "brixel-cli: " << name << " could not be fetched" << Qt::endl;
            ++failed;
            continue;
        }
        if (Status copied = files::copyFileAtomically(*copy, destination, {}); !copied) {
            m_err << "brixel-cli: " << copied.error().message << Qt::endl;
            ++failed;
            continue;
        }
        listing.add({document.versionDocumentId, destination});
    }
    print(listing);
    // What did arrive has been listed, yet one failure is enough for a failed status: with 2 of 3
    // documents fetched, two records are printed and the command ends as failed.
    co_return failed == 0 ? cliexit::Ok : cliexit::Failed;
}

QCoro::Task<int> Cli::markRead(BXUser user, QString versionId)
{
    DBServices& db = *m_services->db;
    QCoro::Task<Result<BXVersion>> reading = visibleVersion(db, versionId, user.userId);
    const Result<BXVersion> version = co_await reading;
    if (!version)
        co_return fail(version.error());
    QCoro::Task<std::vector<BXVersionUser>> listing = db.findManyVersionUsersByVersion(versionId);
    const std::vector<BXVersionUser> recipients = co_await listing;
    for (const BXVersionUser& r : recipients) {
        // Touches just the user's own records, and of those the unread ones, so marking a version
        // a second time writes nothing.
        if (r.userId == user.userId && !r.read) {
            QCoro::Task<> marking = db.versionRead(r);
            co_await marking;
        }
    }
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::exportCase(BXUser user, QStringList arguments)
{
    Result<TargetArguments> parsed = takeTarget(arguments);
    if (!parsed)
        co_return usageError(QStringLiteral("export: give a case and --to FILE.zip"));
    const auto [caseId, target, force] = *parsed;
    const QString path = QFileInfo(target).absoluteFilePath();
    // Checked before the summary is built and the documents are gathered, so an existing file is
    // noticed before that work is done.
    if (QFileInfo::exists(path) && !force)
        co_return fail(QStringLiteral("%1 exists (--force replaces it)").arg(path));
    QCoro::Task<Result<BXCase>> reading = visibleCase(*m_services->db, caseId, user.userId);
    const Result<BXCase> theCase = co_await reading;
    if (!theCase)
        co_return fail(theCase.error());

    progress(1, 2, QStringLiteral("summary"));
    // The fonts are chosen by the language that signedInUser set from the user's record.
    const SummaryPdfFonts fonts = SummaryPdfFonts::load(FolderAssets(m_env.assetRoot), m_translations.language());
    QCoro::Task<QByteArray> building = buildSummaryPdf(*m_services->db, theCase->caseId, theCase->name, user.userId, fonts);
    const QByteArray pdf = co_await building;
    // An empty result is how buildSummaryPdf tells that it failed, so it has to be caught before
    // the archive is written with it.
    if (pdf.isEmpty())
        co_return fail(QStringLiteral("export Failed: the summary could not be laid out"));
    progress(2, 2, QStringLiteral("documents"));
    QCoro::Task<Result<ExportPlan>> exporting =
        exportCaseArchive(*m_services->documents, *theCase, user.userId, m_env.appDirectory, m_services->key, pdf, path);
    const Result<ExportPlan> plan = co_await exporting;
    if (!plan)
        co_return fail(QStringLiteral("export Failed: ") + plan.error().message);
    m_out << tr(u"exportSuccess") << '\n';
    // Documents that could not go into the archive are named, and the command still counts as
    // done: the archive was written without them.
    if (!plan->skipped.isEmpty())
        m_out << tr(u"exportSkipped") << ' ' << plan->skipped.join(QStringLiteral(", ")) << '\n';
    m_out.flush();
    co_return cliexit::Ok;
}

QCoro::Task<int> Cli::compare(QStringList arguments)
{
    if (arguments.size() != 2)
        co_return usageError(QStringLiteral("compare: give the older and the newer file"));
    const QString oldFile = arguments.at(0);
    const QString newFile = arguments.at(1);
    const QString kind = QFileInfo(newFile).suffix().toLower();
    // The ending alone decides the kind, without regard to case: "Old.DOCX" and "new.docx" go
    // together, while an xls and an xlsx file are refused as different kinds.
    if (QFileInfo(oldFile).suffix().toLower() != kind)
        co_return fail(QStringLiteral("compare: the two files are of different kinds"));
    for (const QString& file : {oldFile, newFile})
        if (!QFileInfo(file).isFile())
            co_return fail(QStringLiteral("%1: no such file").arg(file));

    // Each branch below just prepares the comparison; it is run later on a worker thread. The
    // lambdas therefore capture copies of the paths and texts, not references to variables of this
    // coroutine.
    std::function<Result<QList<StyledSpan>>()> work;
    // Declared out here, not in the PDF branch, because QTemporaryDir deletes its folder when it
    // is destroyed, and the comparison reads the converted texts after that branch has ended.
    std::unique_ptr<QTemporaryDir> texts;
    if (kind == QLatin1String("txt")) {
        work = [oldFile, newFile] { return compare::compareTextFiles(oldFile, newFile); };
    } else if (kind == QLatin1String("docx")) {
        work = [oldFile, newFile] { return compare::compareDocxFiles(oldFile, newFile); };
    } else if (kind == QLatin1String("csv")) {
        work = [oldFile, newFile] { return compare::compareCsvFiles(oldFile, newFile); };
    } else if (kind == QLatin1String("xlsx") || kind == QLatin1String("xls")) {
        // The translated texts are looked up here and copied into the lambda, so the worker thread
        // does not use m_translations.
        const compare::SheetTexts sheetTexts{tr(u"sheetName"),       tr(u"oldSheetsNumber"), tr(u"newSheetsNumber"),
                                             tr(u"unequalSheets"),   tr(u"doesNotExists"),   tr(u"comparisonNotPossible"),
                                             QFileInfo(newFile).fileName()};
        work = [oldFile, newFile, sheetTexts] {
            return compare::compareWorkbookFiles(oldFile, newFile, sheetTexts, compare::DefaultWorkbookMemoryBytes);
        };
    } else if (kind == QLatin1String("pdf")) {
        // The text of each PDF through the deployment's converter, then a text comparison.
        if (Status opened = openServices(); !opened)
            co_return fail(opened.error());
        texts = std::make_unique<QTemporaryDir>();
        if (!texts->isValid())
            co_return fail(QStringLiteral("cannot create a temporary folder"));
        // The separator at the end matters: the file names are appended directly, giving
        // ".../old.txt" and ".../new.txt", the two files the comparison reads.
        const QString folder = texts->path() + QDir::separator();
        QCoro::Task<bool> convertingOld = m_services->documents->convertPdfToTxt(oldFile, folder, QStringLiteral("old"));
        const bool oldDone = co_await convertingOld;
        bool newDone = false;
        // The second conversion is started just when the first succeeded, since one missing text
        // already rules out the comparison.
        if (oldDone) {
            QCoro::Task<bool> convertingNew = m_services->documents->convertPdfToTxt(newFile, folder, QStringLiteral("new"));
            newDone = co_await convertingNew;
        }
        if (!oldDone || !newDone)
            co_return fail(tr(u"comparePdfFailed"));
        work = [folder] { return compare::compareTextFiles(folder + QStringLiteral("old.txt"), folder + QStringLiteral("new.txt")); };
    } else {
        co_return fail(QStringLiteral("compare: files of kind \"%1\" cannot be compared (txt, docx, xlsx, csv, pdf)").arg(kind));
    }

    // Runs on a thread of the global pool while this coroutine is suspended, so the event loop is
    // not blocked by a long comparison.
    QFuture<Result<QList<StyledSpan>>> comparing = QtConcurrent::run(work);
    const Result<QList<StyledSpan>> spans = co_await comparing;
    if (!spans)
        co_return fail(QStringLiteral("Error: ") + spans.error().message);
    m_out << (m_json ? comparisonJson(*spans) : unifiedListing(*spans));
    m_out.flush();
    co_return cliexit::Ok;
}

} // namespace bx
