// Rebuilding the version panel for a case of 50 versions, each with 20 documents and 10
// recipients, on the local cloud: the version details read afresh (one query per version for
// documents and for recipients, one read per user) and every row made again, as at every
// redraw of the workspace.
//
// Target: at most 150 ms median.
#include "BenchSmoke.h"
#include "app/MyApp.h"
#include "screens/workspace/VersionPanel.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"
#include "store/SystemClock.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/LocalDocumentDatabase.h"
#include "store/cloud/local/LocalDocumentStore.h"
#include "tests/support/ScriptedPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace bx;

namespace {

// Seeding and the row check in rebuild() both follow this count. At 50 versions the case holds
// 1000 documents and 500 recipient records.
const int Versions = bx::bench::sized(50, 3);
constexpr int DocumentsPerVersion = 20;
constexpr int RecipientsPerVersion = 10; // the author and nine others

const QString Me = QStringLiteral("me");
const QString CaseId = QStringLiteral("case000001");

// The number is padded with zeros to six digits, so id("ver", 7) gives "ver000007" and ids of one
// kind sort as text in numeric order.
QString id(const char* kind, int n)
{
    return QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(n, 6, 10, QLatin1Char('0'));
}

// Holds the seeded cloud, the running application and the one panel under test. The order in the
// constructor matters: records are seeded before the application starts, and the panel comes last
// because its context is made from the application, the services and the state.
struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<LocalCloud> cloud;
    std::unique_ptr<test::ScriptedPlatform> platform;
    MyApp* app = nullptr;
    SystemClock clock;
    std::unique_ptr<DBServices> db;
    std::unique_ptr<WorkspaceState> state;
    VersionPanel* panel = nullptr;
    // Raised by each versionsShown signal; rebuild() watches it to learn that a redraw has
    // finished.
    int shown = 0;

    Fixture()
    {
        LocalCloudOptions options;
        options.folder = dir.path() + QStringLiteral("/cloud");
        options.fastPasswordHash = true;
        cloud = std::move(LocalCloud::open(options).value());
        seed();
        platform = std::make_unique<test::ScriptedPlatform>(cloud.get());
        platform->window().resize(1280, 800);
        app = platform->start([](MyApp&) { return new QWidget; }).value();
        db = std::make_unique<DBServices>(*cloud, clock);
        state = std::make_unique<WorkspaceState>(Timestamp::now());
        // The ids set here must match those seed() writes, as they tie the state to the seeded
        // user and case.
        state->currentUser.userId = Me;
        state->selectedCaseId = CaseId;
        state->currentCase.caseId = CaseId;
        state->currentCase.open = true;
        state->appDirectory = dir.path() + QStringLiteral("/documents");
        panel = new VersionPanel(PanelContext{*app, *db, app->documents(), *state}, app->currentScreen());
        panel->resize(640, 400);
        panel->show();
        // Connected before the first rebuild(), which would otherwise never see the counter rise
        // and would wait out its full 20 seconds.
        QObject::connect(panel, &VersionPanel::versionsShown, [this] { ++shown; });
        // A first rebuild outside the timed loop, so that one-time costs of the first showing stay
        // out of the figures.
        rebuild();
    }

    void seed()
    {
        LocalDocumentDatabase& database = cloud->localStore().database();
        const Timestamp now = Timestamp::now();
        std::vector<std::pair<QString, Document>> users, cases, versions, documents, recipients;
        QStringList participants{Me};
        for (int u = 0; u < RecipientsPerVersion; ++u) {
            BXUser user;
            user.userId = u == 0 ? Me : id("user", u);
            user.created = user.lastLogin = now;
            user.firstName = QStringLiteral("First%1").arg(u);
            user.lastName = QStringLiteral("Last%1").arg(u);
            user.country = QStringLiteral("Germany");
            user.email = user.userId + QStringLiteral("@example.invalid");
            user.company = user.telephone = QStringLiteral("-");
            user.language = QStringLiteral("en");
            users.emplace_back(user.userId, user.toJson());
            // Me already opens the list. Adding it again would shift the positions that the
            // recipient loop reads with participants[r].
            if (u > 0)
                participants << user.userId;
        }
        BXCase theCase;
        theCase.caseId = CaseId;
        theCase.name = QStringLiteral("Benchmark case");
        theCase.keywords = theCase.name.split(QLatin1Char(' '));
        theCase.created = theCase.updated = now;
        theCase.open = true;
        theCase.lockOwner = QStringLiteral("-");
        theCase.participants = participants;
        theCase.lastVersion = id("ver", Versions - 1);
        cases.emplace_back(theCase.caseId, theCase.toJson());
        int documentNumber = 0;
        int recipientNumber = 0;
        for (int v = 0; v < Versions; ++v) {
            BXVersion version;
            version.versionId = id("ver", v);
            version.caseId = CaseId;
            // Versions lie one hour apart, given in microseconds: with 50 of them, version 0 was
            // published 50 hours ago and version 49 one hour ago.
            version.published = Timestamp::fromMicros(now.micros() - qint64(Versions - v) * 3'600'000'000);
            version.name = QStringLiteral("First0 Last0");
            // Every third version, starting with version 0, carries a note; the others have an
            // empty one.
            version.note = v % 3 ? QString() : QStringLiteral("Note of version %1").arg(v);
            version.keywords = version.name.split(QLatin1Char(' '));
            // The newest version alone is a draft, the same one the case names as lastVersion.
            version.draft = v == Versions - 1;
            version.participants = participants;
            versions.emplace_back(version.versionId, version.toJson());
            for (int d = 0; d < DocumentsPerVersion; ++d) {
                BXVersionDocument document;
                document.versionDocumentId = id("doc", documentNumber++);
                document.caseId = CaseId;
                document.versionId = version.versionId;
                document.name = QStringLiteral("document %1").arg(d);
                document.extension = QStringLiteral("docx");
                document.reference = QStringLiteral("-");
                document.created = document.lastUpdated = now;
                document.size = 10000 + d;
                // Numbering runs on across versions, so the first 20 ids belong to version 0.
                // Document d of every version therefore names document d of version 0 as its
                // origin, and those of version 0 name themselves.
                document.origin = id("doc", d);
                // Cycles through 1 to 4, shifted by one with each version: document 5 of version 2
                // gets 1 + 7 % 4 = 4.
                document.status = 1 + (d + v) % 4;
                document.orgStatus = document.status == 3 ? 1 : document.status;
                documents.emplace_back(document.versionDocumentId, document.toJson());
            }
            for (int r = 0; r < RecipientsPerVersion; ++r) {
                BXVersionUser recipient;
                recipient.id = id("rec", recipientNumber++);
                recipient.userId = participants[r];
                recipient.caseId = CaseId;
                recipient.versionId = version.versionId;
                recipient.sender = r == 0;
                recipient.received = now;
                // The sender has always read the version. Of the other nine, three have not:
                // recipients 3, 6 and 9 in version 0, and 2, 5 and 8 in version 1.
                recipient.read = r == 0 || (r + v) % 3 != 0;
                recipient.status = recipient.orgStatus = r == 0 ? 1 : 4;
                recipients.emplace_back(recipient.id, recipient.toJson());
            }
        }
        for (auto* batch : {&users, &cases, &versions, &documents, &recipients}) {
            // The batches share one type, so the address tells which collection each belongs to.
            // The last branch takes whatever is left: another batch added to the loop needs a
            // branch of its own.
            const QString collection = batch == &users       ? DBServices::Users
                                       : batch == &cases     ? DBServices::Cases
                                       : batch == &versions  ? DBServices::Versions
                                       : batch == &documents ? DBServices::VersionDocuments
                                                             : DBServices::VersionUsers;
            if (!database.setMany(collection, *batch))
                std::abort();
        }
    }

    /// One rebuild, as a redraw of the workspace starts it, until the rows are shown.
    bool rebuild()
    {
        // Read before refresh(), so that a signal sent during that call counts as well.
        const int before = shown;
        panel->refresh();
        QElapsedTimer guard;
        guard.start();
        while (shown == before && guard.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // False after a timeout, and also when the panel reported its versions but holds a
        // different number of rows.
        return shown > before && panel->rows().size() == size_t(Versions);
    }
};

Fixture& fixture()
{
    // Made once and left to the end of the process: its widgets must not outlive QApplication
    // in static destruction.
    static Fixture* f = new Fixture;
    return *f;
}

void BM_rebuildVersionPanel(benchmark::State& state)
{
    // Fetched before the loop, so seeding and starting the application are not timed; later calls
    // reuse the same fixture.
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!f.rebuild())
            state.SkipWithError("the version panel did not show its 50 versions");
    }
    state.counters["rows"] = static_cast<double>(f.panel->rows().size());
}

} // namespace

// Wall-clock time is what counts here, since CPU time of the main thread would leave out waiting
// and work done on other threads.
BENCHMARK(BM_rebuildVersionPanel)->Unit(benchmark::kMillisecond)->MinTime(bx::bench::sized(3.0, 0.01))->UseRealTime();

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    // Qt picks its platform plugin while QApplication is constructed, so this must be set first;
    // the benchmark then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
