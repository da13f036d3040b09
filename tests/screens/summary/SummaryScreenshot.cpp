// Draws the summary screen of a seeded case with a history of several pages and saves it:
//   summary_screenshot <screen.png> <summary.pdf>
// The window is grabbed once the PDF shows; the PDF's bytes go to the second file (render its
// pages with pdftoppm). Run it under a real display server or Xvfb (QT_QPA_PLATFORM=xcb).
#include "SummarySeed.h"

#include "screens/summary/SummaryScreen.h"
#include "store/DBServices.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"

#include <QApplication>
#include <QFile>
#include <QPdfView>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace bx;
using namespace bx::test;

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: summary_screenshot <screen.png> <summary.pdf>\n");
        return 2;
    }
    TempCloud cloud;
    QTemporaryDir appFolder;
    DBServices db(cloud.cloud(), cloud.clock());
    auto platform = std::make_unique<ScriptedPlatform>(&cloud.cloud());
    auto started = platform->start();
    if (!started) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(started.error().text()));
        return 1;
    }
    MyApp* app = *started;
    platform->window().resize(1100, 820);

    SummarySeed seed(cloud.cloud(), appFolder.path(), platform->cloudCore.key);
    seed.user("u1", "Ann", "Lee");
    seed.user("u2", "Bob", "Roe");
    seed.user("u3", "민준", "김");
    seed.user("u4", "さくら", "佐藤");
    seed.user("u5", "伟", "王");
    const BXCase c = seed.theCase("C1", "Q3: plans/budget?", {"u1", "u2", "u3", "u4", "u5"});
    const QStringList authors = {"Ann Lee", "Bob Roe", "민준 김"};
    const QStringList notes = {
        "First figures for the third quarter.",
        "",
        "Updated the budget after the review meeting; the travel costs are now split by team and the "
        "marketing line carries the new campaign, which starts in August.",
    };
    for (int i = 0; i < 9; ++i) {
        const QStringList participants = i == 4 ? QStringList{"u2", "u3"} : QStringList{"u1", "u2", "u3", "u4", "u5"};
        const BXVersion v = seed.version(QString("V%1").arg(i), "C1", authors[i % 3], participants,
                                         march4(9 + i, 5 * i, 7 * i % 60), notes[i % 3]);
        const QStringList ids = {"u1", "u2", "u3", "u4", "u5"};
        for (int r = 0; r < ids.size(); ++r)
            if (participants.contains(ids[r]))
                seed.recipient(QString("R%1-%2").arg(i).arg(r), v, ids[r], r == i % 3,
                               i == 0 ? RecipientStatus::Added : RecipientStatus::CarriedOver);
        seed.document(QString("A%1").arg(i), v, "budget", "xlsx", i == 0 ? DocumentStatus::Added : DocumentStatus::Updated, "b");
        seed.document(QString("B%1").arg(i), v, "plan", "docx", i == 0 ? DocumentStatus::Added : DocumentStatus::Unchanged, "p");
        seed.document(QString("C%1").arg(i), v, "README", "-", i % 2 ? DocumentStatus::Removed : DocumentStatus::Added, "r");
        seed.document(QString("D%1").arg(i), v, "보고서 최종본", "pdf", DocumentStatus::Added, "r");
    }

    auto* screen = new SummaryScreen(*app, app->documents(), c, "u1", appFolder.path());
    app->pushScreen(screen);
    if (!waitUntil([&] { return screen->findChild<QPdfView*>(QStringLiteral("pdfView")) != nullptr; },
                   std::chrono::seconds(60))) {
        std::fprintf(stderr, "the PDF did not show\n");
        return 1;
    }
    // Let the viewer render its first pages.
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    if (!platform->window().grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    QFile pdf(QString::fromLocal8Bit(argv[2]));
    if (!pdf.open(QIODevice::WriteOnly) || pdf.write(*screen->pdf()) != screen->pdf()->size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
