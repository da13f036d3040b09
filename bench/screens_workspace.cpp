// The workspace of a user who takes part in 500 cases, on the local cloud under the offscreen
// platform: from the end of sign-in (the workspace is made) to a case panel showing all 500
// rows, and from a store change (one case renamed) to the rebuilt panel showing it.
//
// Targets: at most 300 ms and 100 ms median.
#include "BenchSmoke.h"
#include "app/MyApp.h"
#include "screens/workspace/CasePanel.h"
#include "screens/workspace/WorkScreen.h"
#include "store/DBServices.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/LocalDocumentDatabase.h"
#include "store/cloud/local/LocalDocumentStore.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace bx;

namespace {

// Both the seeded number and the row count that the benchmarks wait for, so the two agree at any
// size.
const int Cases = bx::bench::sized(500, 10);

// A cloud with one real account, its user record and the cases, shared by both benchmarks. The
// account is kept because each WorkScreen is made from it.
struct Fixture
{
    std::unique_ptr<bx::test::TempCloud> cloud;
    Account account;

    Fixture()
    {
        LocalCloudOptions options;
        options.fastPasswordHash = true;
        cloud = std::make_unique<bx::test::TempCloud>(options);
        // The account comes first, because its uid is the key of the user record and must stand in
        // the participants of every case.
        auto created = bx::test::await(cloud->cloud().auth().createAccount(QStringLiteral("me@example.com"), QStringLiteral("secret12")));
        account = created.value();
        BXUser me;
        me.userId = account.uid;
        me.email = account.email;
        me.firstName = QStringLiteral("Mia");
        me.lastName = QStringLiteral("Meyer");
        me.country = QStringLiteral("DE");
        me.company = QStringLiteral("-");
        me.telephone = QStringLiteral("-");
        me.language = QStringLiteral("en");
        const Timestamp now = Timestamp::now();
        me.created = now;
        me.lastLogin = now;
        LocalDocumentDatabase& database = cloud->cloud().localStore().database();
        (void)database.set(DBServices::Users, me.userId, me.toJson());
        std::vector<std::pair<QString, Document>> cases;
        for (int i = 0; i < Cases; ++i) {
            BXCase c;
            // Four digits, as in case0250. The rename benchmark builds its id with the same
            // pattern, so both must change together.
            c.caseId = QStringLiteral("case%1").arg(i, 4, 10, QLatin1Char('0'));
            c.name = QStringLiteral("Case number %1 with a longer name").arg(i);
            c.keywords = c.name.split(QLatin1Char(' '));
            c.lastVersion = QStringLiteral("-");
            // Every seventh case is locked under the user's own full name; lockOwner and locked
            // follow the same test and so always agree.
            c.lockOwner = i % 7 == 0 ? QStringLiteral("Mia Meyer") : QStringLiteral("-");
            c.locked = i % 7 == 0;
            c.open = true;
            // In every third case the user stands second behind another participant, so being
            // found does not depend on coming first in the list.
            c.participants = i % 3 == 0 ? QStringList{QStringLiteral("other"), me.userId} : QStringList{me.userId};
            // Each case is one hour older than the one before it, which gives all of them
            // different times: case 499 was created 499 hours ago.
            c.created = Timestamp::fromMicros(now.micros() - qint64(i) * 3'600'000'000);
            c.updated = c.created;
            cases.emplace_back(c.caseId, c.toJson());
        }
        (void)database.setMany(DBServices::Cases, cases);
    }
};

Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

// Waits for the condition for up to 30 seconds and returns whether it came true.
bool waitFor(const std::function<bool()>& done)
{
    return bx::test::waitUntil(done, std::chrono::seconds(30));
}

// The platform is started once per run, outside the loop. Each iteration then makes a new
// WorkScreen on it, so what is timed is the workspace and not the start of the app.
void BM_signInToFilledCasePanel(benchmark::State& state)
{
    Fixture& f = fixture();
    bx::test::ScriptedPlatform platform(&f.cloud->cloud());
    auto started = platform.start([](MyApp&) -> QWidget* { return new QWidget; });
    MyApp* app = started.value();
    for (auto _ : state) {
        auto* screen = new WorkScreen(*app, f.account);
        app->replaceScreens(screen);
        // The panel is asked only once the screen is ready. The row count is tested besides the
        // phase, so a panel that is Ready with too few rows does not end the measurement.
        const bool filled = waitFor([&] {
            return screen->isReady() && screen->casePanel().phase() == LivePanel::Phase::Ready &&
                   screen->casePanel().rows().size() == size_t(Cases);
        });
        if (!filled)
            state.SkipWithError("the case panel was not filled");
        // Taking the screen down is not part of the target. The events it leaves are handled while
        // the clock stands still, so they do not count towards the next iteration.
        state.PauseTiming();
        app->replaceScreens(new QWidget);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_storeChangeToRebuiltPanel(benchmark::State& state)
{
    Fixture& f = fixture();
    bx::test::ScriptedPlatform platform(&f.cloud->cloud());
    auto started = platform.start([](MyApp&) -> QWidget* { return new QWidget; });
    MyApp* app = started.value();
    auto* screen = new WorkScreen(*app, f.account);
    app->replaceScreens(screen);
    // The first filling happens before the timed loop, so the iterations see only changes to a
    // panel that already exists.
    waitFor([&] { return screen->isReady() && screen->casePanel().rows().size() == size_t(Cases); });
    int n = 0;
    for (auto _ : state) {
        // A new name in each iteration, so the row left by the previous one cannot satisfy the
        // wait. A repetition starts again at "Renamed 1", while the store still holds the last
        // name of the repetition before.
        const QString name = QStringLiteral("Renamed %1").arg(++n);
        // The write is inside the measured time. It goes to the case in the middle, case0250 of
        // 500, through the store of the cloud and not through the panel, which has to notice the
        // change by itself.
        const Status written = bx::test::await(f.cloud->cloud().store().update(
            DBServices::Cases, QStringLiteral("case%1").arg(Cases / 2, 4, 10, QLatin1Char('0')), Document{{QStringLiteral("name"), Value(name)}}));
        if (!written)
            state.SkipWithError("the store write failed");
        // The cases are searched only in the Ready phase, so a name that appears while the panel
        // is still rebuilding does not stop the clock early.
        const bool shown = waitFor([&] {
            if (screen->casePanel().phase() != LivePanel::Phase::Ready)
                return false;
            for (const BXCase& c : screen->casePanel().cases())
                if (c.name == name)
                    return true;
            return false;
        });
        if (!shown)
            state.SkipWithError("the change did not show");
    }
}

} // namespace

// At full size, 3 repetitions of 10 iterations. Only the aggregates are reported, among them the
// median that the target speaks of.
BENCHMARK(BM_signInToFilledCasePanel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bx::bench::sized(10, 1))->Repetitions(bx::bench::sized(3, 1))->ReportAggregatesOnly(true);
BENCHMARK(BM_storeChangeToRebuiltPanel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bx::bench::sized(20, 1))->Repetitions(bx::bench::sized(3, 1))->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    // Read when QApplication is constructed, so it has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Set before the fixture is made, so that standard paths looked up from then on are the test
    // ones.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
