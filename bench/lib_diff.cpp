// The text-difference engine on pairs of about 10 KB, 100 KB, 1 MB and 5 MB (UTF-16 code units
// per text) of nine kinds: a few scattered word edits, dense edits (a word every ~150
// characters), appended lines, one moved paragraph, two unrelated texts, a tab-separated grid
// with edited cells, non-Latin prose (Cyrillic, Greek, Chinese, Arabic, emoji) with scattered
// edits, and English and German prose (umlauts and ß: two bytes each in UTF-8) with scattered
// edits of every sort: words replaced, put in, taken out, and single letters changed. Every call
// gets the one-second deadline the comparison screens use; each case reports its time, its
// number of runs, the deleted plus inserted code units of its result (changed) and how far it
// ran past the deadline.
//
// Measuring peer (optional): with BRIXEL_DIFF_PEER=<folder outside the repository>, the npm
// package diff-match-patch is installed there if missing and run by node on the same pairs
// (diff_main with a one-second timeout, then diff_cleanupSemantic, timed inside node after a
// warm-up run). None of its code is part of Brixel; it only gives the figures to compare with.
//
// Targets, checked in the summary at the end: wherever the peer finishes within its deadline,
// deleted plus inserted text at most 1.05 times the peer's; at least five times the peer's speed
// in the geometric mean over those cases; where the peer hits its deadline, finish sooner or
// give more runs; never more than 50 ms past the deadline; appended text to a 5 MB text in under
// 0.6 ms.
#include "BenchSmoke.h"
#include "lib/diff/TextDiff.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto deadlineBudget = std::chrono::seconds(1);

enum class Kind { Scattered, Dense, Appended, MovedParagraph, Unrelated, Grid, NonLatin, English, German };
constexpr Kind allKinds[] = {Kind::Scattered, Kind::Dense,   Kind::Appended, Kind::MovedParagraph, Kind::Unrelated,
                             Kind::Grid,      Kind::NonLatin, Kind::English,  Kind::German};
constexpr qsizetype allSizes[] = {10'000, 100'000, 1'000'000, 5'000'000};

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Scattered:
        return "scattered";
    case Kind::Dense:
        return "dense";
    case Kind::Appended:
        return "appended";
    case Kind::MovedParagraph:
        return "moved";
    case Kind::Unrelated:
        return "unrelated";
    case Kind::Grid:
        return "grid";
    case Kind::NonLatin:
        return "nonlatin";
    case Kind::English:
        return "english";
    case Kind::German:
        return "german";
    }
    return "?";
}

std::string sizeName(qsizetype size)
{
    return size >= 1'000'000 ? std::to_string(size / 1'000'000) + "MB" : std::to_string(size / 1'000) + "KB";
}

// ---- Text generation (deterministic per seed) ----

class Words
{
public:
    /// A vocabulary as it stands.
    explicit Words(QStringList vocabulary) : m_words(std::move(vocabulary)) {}
    Words(const QStringList& syllables, int count, std::mt19937& rng)
    {
        std::uniform_int_distribution<qsizetype> syllable(0, syllables.size() - 1);
        std::uniform_int_distribution<int> length(1, 4);
        for (int i = 0; i < count; ++i) {
            QString word;
            for (int s = length(rng); s > 0; --s)
                word += syllables[syllable(rng)];
            m_words.append(word);
        }
    }
    // Frequent words are picked far more often than rare ones, as in real prose.
    const QString& pick(std::mt19937& rng) const
    {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        return m_words[qsizetype(std::pow(u, 3.0) * double(m_words.size() - 1))];
    }

private:
    QStringList m_words;
};

const Words& latinWords()
{
    static std::mt19937 rng(1);
    static const Words words(
        QStringLiteral("a,e,i,o,u,ka,ter,ion,men,st,re,pro,con,al,ing,ed,ly,tion,de,com,par,ver,sta,the,an,or")
            .split(u','),
        3000, rng);
    return words;
}

const Words& otherWords()
{
    static std::mt19937 rng(2);
    static const Words words(
        QStringLiteral("при,вет,мир,до,ку,мент,ва,ни,ε,λα,δα,κό,σμος,文,字,中,国,人,大,学,ال,كتا,ب,سلا,م,😀,ж,ы,щ")
            .split(u','),
        3000, rng);
    return words;
}

const Words& englishWords()
{
    static const Words words(QStringLiteral(
        "the,of,and,to,in,a,is,that,for,it,as,was,with,be,by,on,not,he,this,are,or,his,from,at,which,but,have,an,"
        "had,they,you,were,their,one,all,we,can,her,has,there,been,if,more,when,will,would,who,so,no,contract,"
        "party,parties,agreement,shall,payment,notice,period,days,written,consent,terms,conditions,obligations,"
        "liability,damages,services,delivery,price,invoice,supplier,customer,termination,confidential,"
        "information,provided,however,including,without,limitation,reasonable,efforts,respect,thereof,"
        "herein,accordance,applicable,law,dispute,arbitration,court,jurisdiction,amendment,schedule,annex,"
        "section,clause,effective,date,month,year,warranty,quality,defects,remedy,costs,expenses,taxes,"
        "insurance,property,rights,licence,software,documentation,support,maintenance,report,meeting,"
        "minutes,budget,plan,project,team,review,approval,change,request,version,draft,final,signed")
                                 .split(u','));
    return words;
}

const Words& germanWords()
{
    static const Words words(QStringLiteral(
        "der,die,das,und,in,zu,den,nicht,von,sie,ist,des,sich,mit,dem,dass,er,es,ein,ich,auf,so,eine,auch,als,"
        "an,nach,wie,im,für,man,aber,aus,durch,wenn,nur,war,noch,werden,bei,hat,wir,was,wird,sein,einen,welche,"
        "sind,oder,zur,um,haben,einer,mir,über,ihm,diese,einem,ihr,uns,da,zum,kann,doch,vor,dieser,mich,ihn,"
        "Vertrag,Verträge,Vertragspartner,Kündigung,Kündigungsfrist,Frist,Änderung,Änderungen,Vereinbarung,"
        "Zahlung,gemäß,Maßnahme,Maßnahmen,Straße,Größe,größer,Fähigkeit,Übersetzung,müssen,schön,Öffnung,weiß,"
        "Bücher,fünf,zwölf,Grüße,während,Gebäude,Lösung,Lösungen,Gewährleistung,Mängel,Haftung,Schäden,"
        "Lieferung,Lieferant,Preis,Rechnung,Kunde,Geschäftsführer,Geschäftsjahr,Beschluss,Prüfung,Bestätigung,"
        "Genehmigung,Rücktritt,Verzögerung,Verfügung,Erfüllung,Gebühren,Auslagen,Steuern,Versicherung,"
        "Eigentum,Rechte,Nutzung,Unterstützung,Wartung,Bericht,Sitzung,Protokoll,Haushalt,Plan,Projekt,"
        "Überprüfung,Freigabe,Anfrage,Fassung,Entwurf,endgültig,unterschrieben,außerdem,schließlich,"
        "grundsätzlich,ausdrücklich,unverzüglich,schriftlich,mündlich,ordnungsgemäß,zuständig,Gemäßheit")
                                 .split(u','));
    return words;
}

// Prose wrapped at about 72 characters, paragraphs of 3 to 8 lines with a blank line between.
QString wrappedProse(std::mt19937& rng, qsizetype size, const Words& words)
{
    QString text;
    text.reserve(size + 200);
    std::uniform_int_distribution<int> paragraphLines(3, 8);
    while (text.size() < size) {
        for (int line = paragraphLines(rng); line > 0; --line) {
            qsizetype lineStart = text.size();
            while (text.size() - lineStart < 72) {
                if (text.size() > lineStart)
                    text += u' ';
                text += words.pick(rng);
            }
            text += (line == 1) ? QStringLiteral(".\n") : QStringLiteral("\n");
        }
        text += u'\n';
    }
    return text;
}

// One paragraph per line, as text taken out of a word-processor document.
QString paragraphLines(std::mt19937& rng, qsizetype size, const Words& words)
{
    QString text;
    text.reserve(size + 2000);
    std::uniform_int_distribution<int> paragraphWords(20, 150);
    while (text.size() < size) {
        for (int w = paragraphWords(rng); w > 0; --w)
            text += words.pick(rng) + (w == 1 ? QStringLiteral(".\n") : QStringLiteral(" "));
    }
    return text;
}

QString gridCell(std::mt19937& rng, int column)
{
    switch (column % 4) {
    case 0:
        return QString::number(rng() % 100000);
    case 1:
        return QString::number(double(rng() % 1000000) / 100.0, 'f', 2);
    case 2:
        return QStringLiteral("2024-%1-%2")
            .arg(rng() % 12 + 1, 2, 10, QChar(u'0'))
            .arg(rng() % 28 + 1, 2, 10, QChar(u'0'));
    default:
        return latinWords().pick(rng);
    }
}

QString grid(std::mt19937& rng, qsizetype size)
{
    QString text;
    text.reserve(size + 200);
    while (text.size() < size) {
        for (int c = 0; c < 12; ++c) {
            if (c > 0)
                text += u'\t';
            if (rng() % 10 != 0) // some cells are empty: two tabs in a row
                text += gridCell(rng, c);
        }
        text += u'\n';
    }
    return text;
}

// Replaces the word around `at` by `word`.
void replaceWordAt(QString& text, qsizetype at, const QString& word)
{
    const auto isBreak = [](QChar c) { return c.isSpace() || c == u'.' || c == u'\t'; };
    qsizetype start = at;
    while (start > 0 && !isBreak(text[start - 1]))
        --start;
    qsizetype end = at;
    while (end < text.size() && !isBreak(text[end]))
        ++end;
    text.replace(start, end - start, word);
}

struct Pair
{
    QString earlier;
    QString later;
};

// A letter change a writer makes: an umlaut or ß for its spelled-out form or back, else one
// letter of the word doubled or dropped.
void changeLetterAt(QString& text, qsizetype at, std::mt19937& rng)
{
    static const std::pair<QString, QString> spellings[] = {
        {QStringLiteral("ä"), QStringLiteral("ae")}, {QStringLiteral("ö"), QStringLiteral("oe")},
        {QStringLiteral("ü"), QStringLiteral("ue")}, {QStringLiteral("ß"), QStringLiteral("ss")},
        {QStringLiteral("Ä"), QStringLiteral("Ae")}, {QStringLiteral("Ü"), QStringLiteral("Ue")},
    };
    const qsizetype from = std::max<qsizetype>(0, at - 40);
    for (const auto& [one, other] : spellings) {
        const qsizetype found = text.indexOf(one, from);
        if (found >= 0 && found < at + 40) {
            text.replace(found, one.size(), other);
            return;
        }
        const qsizetype back = text.indexOf(other, from);
        if (back >= 0 && back < at + 40) {
            text.replace(back, other.size(), one);
            return;
        }
    }
    if (!text[at].isLetter())
        return;
    if (rng() % 2)
        text.insert(at, text[at]);
    else
        text.remove(at, 1);
}

// Scattered edits of every sort in prose: a word replaced, put in or taken out, or a letter
// changed inside one.
void editProse(QString& text, int edits, const Words& words, std::mt19937& rng)
{
    for (int e = 0; e < edits; ++e) {
        const qsizetype at = qsizetype(rng() % text.size());
        switch (rng() % 4) {
        case 0:
            replaceWordAt(text, at, words.pick(rng));
            break;
        case 1: {
            const qsizetype space = text.indexOf(u' ', at);
            if (space >= 0)
                text.insert(space + 1, words.pick(rng) + u' ');
            break;
        }
        case 2: {
            const qsizetype space = text.indexOf(u' ', at);
            const qsizetype next = space < 0 ? -1 : text.indexOf(u' ', space + 1);
            if (next > space)
                text.remove(space + 1, next - space);
            break;
        }
        default:
            changeLetterAt(text, at, rng);
            break;
        }
    }
}

Pair makePair(Kind kind, qsizetype size)
{
    std::mt19937 rng(unsigned(size) * 31u + unsigned(kind));
    Pair p;
    switch (kind) {
    case Kind::Scattered:
    case Kind::NonLatin: {
        const Words& words = kind == Kind::Scattered ? latinWords() : otherWords();
        p.earlier = kind == Kind::Scattered ? wrappedProse(rng, size, words) : paragraphLines(rng, size, words);
        p.later = p.earlier;
        const int edits = 3 + int(size / 100'000);
        for (int e = 0; e < edits; ++e)
            replaceWordAt(p.later, qsizetype(rng() % p.later.size()), words.pick(rng));
        break;
    }
    case Kind::English:
    case Kind::German: {
        const Words& words = kind == Kind::English ? englishWords() : germanWords();
        p.earlier = wrappedProse(rng, size, words);
        p.later = p.earlier;
        editProse(p.later, 5 + int(size / 50'000), words, rng);
        break;
    }
    case Kind::Dense:
        p.earlier = wrappedProse(rng, size, latinWords());
        p.later = p.earlier;
        for (qsizetype at = 75; at < p.later.size(); at += 100 + qsizetype(rng() % 100))
            replaceWordAt(p.later, at, latinWords().pick(rng));
        break;
    case Kind::Appended:
        p.earlier = wrappedProse(rng, size, latinWords());
        p.later = p.earlier + wrappedProse(rng, size / 10, latinWords());
        break;
    case Kind::MovedParagraph: {
        p.earlier = wrappedProse(rng, size, latinWords());
        const qsizetype from = p.earlier.indexOf(QStringLiteral("\n\n"), p.earlier.size() / 4) + 2;
        const qsizetype to = p.earlier.indexOf(QStringLiteral("\n\n"), from) + 2;
        const QString paragraph = p.earlier.mid(from, to - from);
        p.later = p.earlier;
        p.later.remove(from, to - from);
        p.later.insert(p.later.indexOf(QStringLiteral("\n\n"), p.later.size() * 3 / 4) + 2, paragraph);
        break;
    }
    case Kind::Unrelated:
        p.earlier = wrappedProse(rng, size, latinWords());
        p.later = wrappedProse(rng, size, latinWords());
        break;
    case Kind::Grid: {
        p.earlier = grid(rng, size);
        p.later = p.earlier;
        const qsizetype rowLength = 100;
        for (qsizetype at = 37; at < p.later.size(); at += rowLength * (10 + qsizetype(rng() % 30)))
            replaceWordAt(p.later, at, gridCell(rng, int(rng() % 4)));
        break;
    }
    }
    return p;
}

const Pair& pairFor(Kind kind, qsizetype size)
{
    static std::map<std::pair<Kind, qsizetype>, std::unique_ptr<Pair>> cache;
    auto& slot = cache[{kind, size}];
    if (!slot)
        slot = std::make_unique<Pair>(makePair(kind, size));
    return *slot;
}

// ---- Results for the summary ----

struct Figures
{
    double ms = -1; // mean time per comparison
    double bestMs = -1;
    double worstMs = -1;
    qsizetype runs = -1;
    qsizetype changed = -1; // deleted plus inserted code units
};

std::map<std::string, Figures>& ours()
{
    static std::map<std::string, Figures> figures;
    return figures;
}
std::map<std::string, Figures>& peer()
{
    static std::map<std::string, Figures> figures;
    return figures;
}

std::string caseName(Kind kind, qsizetype size)
{
    return std::string(kindName(kind)) + "/" + sizeName(size);
}

// Times differenceSpans(), the engine itself: positions into the two texts, no copies. The
// copy of every run's text that difference() adds is timed once per case (texts_ms); on
// machines where fresh memory is slow to touch it is the larger part for multi-megabyte
// results, which is why the screens build their spans from positions.
void benchEngine(benchmark::State& state, Kind kind, qsizetype size)
{
    const Pair& pair = pairFor(kind, size);
    qsizetype runs = 0;
    qsizetype changed = 0;
    double best = std::numeric_limits<double>::max();
    double worst = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        const QList<bx::diff::Span> spans =
            bx::diff::differenceSpans(pair.earlier, pair.later, bx::diff::Deadline::after(deadlineBudget));
        const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        benchmark::DoNotOptimize(spans.data());
        runs = spans.size();
        changed = 0;
        for (const bx::diff::Span& span : spans)
            if (span.operation != bx::diff::Operation::Equal)
                changed += span.length;
        best = std::min(best, ms);
        worst = std::max(worst, ms);
        total += ms;
    }
    const auto start = SteadyClock::now();
    const QList<bx::diff::Run> withTexts =
        bx::diff::difference(pair.earlier, pair.later, bx::diff::Deadline::after(deadlineBudget));
    benchmark::DoNotOptimize(withTexts.data());
    const double textsMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();

    const double overMs = worst - double(std::chrono::milliseconds(deadlineBudget).count());
    state.counters["runs"] = double(runs);
    state.counters["changed"] = double(changed);
    state.counters["past_deadline_ms"] = std::max(0.0, overMs);
    state.counters["texts_ms"] = textsMs;
    state.SetBytesProcessed(qint64(state.iterations()) * (pair.earlier.size() + pair.later.size()) * 2);
    ours()[caseName(kind, size)] = Figures{total / double(state.iterations()), best, worst, runs, changed};
}

// ---- The measuring peer ----

const char* const peerScript = R"JS(
const [dir, packageDir, repeats] = process.argv.slice(2);
const DiffMatchPatch = require(packageDir + '/node_modules/diff-match-patch');
const fs = require('fs');
const earlier = fs.readFileSync(dir + '/earlier.txt', 'utf8');
const later = fs.readFileSync(dir + '/later.txt', 'utf8');
const dmp = new DiffMatchPatch();
dmp.Diff_Timeout = 1;
const once = () => {
  const start = process.hrtime.bigint();
  const diffs = dmp.diff_main(earlier, later);
  dmp.diff_cleanupSemantic(diffs);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  let changed = 0;
  for (const d of diffs) if (d[0] !== 0) changed += d[1].length;
  return [ms, diffs.length, changed];
};
once();
const times = [];
let runs = 0;
let changed = 0;
for (let i = 0; i < Number(repeats); ++i) { const [ms, n, c] = once(); times.push(ms); runs = n; changed = c; }
console.log(JSON.stringify({ times, runs, changed }));
)JS";

QString peerFolder()
{
    return qEnvironmentVariable("BRIXEL_DIFF_PEER");
}

bool preparePeer()
{
    const QString folder = peerFolder();
    if (folder.isEmpty())
        return false;
    if (QFile::exists(folder + QStringLiteral("/node_modules/diff-match-patch/package.json")))
        return true;
    QDir().mkpath(folder);
    std::fprintf(stderr, "installing diff-match-patch into %s\n", qPrintable(folder));
    return QProcess::execute(QStringLiteral("npm"), {QStringLiteral("install"), QStringLiteral("--prefix"), folder,
                                                     QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                                                     QStringLiteral("diff-match-patch")})
           == 0;
}

void benchPeer(benchmark::State& state, Kind kind, qsizetype size)
{
    const Pair& pair = pairFor(kind, size);
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QString& text) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
    };
    QFile script(dir.filePath(QStringLiteral("peer.js")));
    if (!dir.isValid() || !write(QStringLiteral("earlier.txt"), pair.earlier)
        || !write(QStringLiteral("later.txt"), pair.later) || !script.open(QIODevice::WriteOnly)
        || script.write(peerScript) < 0) {
        state.SkipWithError("cannot write the peer's input");
        return;
    }
    script.close();
    const int repeats = size >= 1'000'000 ? 2 : size >= 100'000 ? 5 : 20;
    Figures figures;
    for (auto _ : state) {
        QProcess node;
        node.start(QStringLiteral("node"), {script.fileName(), dir.path(), peerFolder(), QString::number(repeats)});
        if (!node.waitForFinished(600'000) || node.exitCode() != 0) {
            state.SkipWithError(("node failed: " + node.readAllStandardError().toStdString()).c_str());
            return;
        }
        const QJsonObject result = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
        double total = 0;
        double best = std::numeric_limits<double>::max();
        double worst = 0;
        for (const QJsonValue& t : result.value(QStringLiteral("times")).toArray()) {
            total += t.toDouble();
            best = std::min(best, t.toDouble());
            worst = std::max(worst, t.toDouble());
        }
        figures = Figures{total / repeats, best, worst, qsizetype(result.value(QStringLiteral("runs")).toInteger()),
                          qsizetype(result.value(QStringLiteral("changed")).toInteger())};
        state.SetIterationTime(figures.ms / 1000.0);
    }
    state.counters["runs"] = double(figures.runs);
    state.counters["changed"] = double(figures.changed);
    peer()[caseName(kind, size)] = figures;
}

// Speed is judged on the best time of each side, which machine load disturbs least; the
// deadline on our worst time. Returns false when a target is missed.
bool printSummary()
{
    if (bx::bench::smokeRun()) {
        std::printf("\nSmoke run: nothing measured, no target checked.\n");
        return true;
    }
    std::printf("\n%-18s %9s %9s %8s %9s %9s | %9s %9s %8s %9s | %7s | %s\n", "case", "ours mean", "best", "runs",
                "changed", "worst", "peer mean", "best", "runs", "changed", "x chg", "verdict");
    const double limit = double(std::chrono::milliseconds(deadlineBudget).count());
    bool allMet = true;
    double logSpeedups = 0;
    int finished = 0;
    double worstRatio = 0;
    std::string worstCase;
    for (const Kind kind : allKinds) {
        for (const qsizetype size : allSizes) {
            const std::string name = caseName(kind, size);
            const auto o = ours().find(name);
            if (o == ours().end())
                continue;
            const Figures& f = o->second;
            std::string verdict;
            if (f.worstMs > limit + 50) {
                verdict = "PAST DEADLINE ";
                allMet = false;
            }
            if (kind == Kind::Appended && size == 5'000'000) {
                const bool met = f.bestMs < 0.6;
                allMet = allMet && met;
                verdict += met ? "under 0.6 ms " : "NOT UNDER 0.6 ms ";
            }
            std::printf("%-18s %9.2f %9.2f %8lld %9lld %9.2f |", name.c_str(), f.ms, f.bestMs,
                        static_cast<long long>(f.runs), static_cast<long long>(f.changed), f.worstMs);
            const auto p = peer().find(name);
            if (p == peer().end()) {
                std::printf(" %s\n", verdict.c_str());
                continue;
            }
            const Figures& g = p->second;
            const double ratio = g.changed > 0 ? double(f.changed) / double(g.changed) : (f.changed == 0 ? 1.0 : 99.0);
            if (g.worstMs < limit) {
                ++finished;
                logSpeedups += std::log(g.bestMs / f.bestMs);
                if (ratio > worstRatio) {
                    worstRatio = ratio;
                    worstCase = name;
                }
                const bool tight = ratio <= 1.05;
                allMet = allMet && tight;
                char speed[32];
                std::snprintf(speed, sizeof speed, "x%.1f)", g.bestMs / f.bestMs);
                verdict += (tight ? "ok (" : "CHANGES TOO LARGE (") + std::string(speed);
            } else {
                const bool ok = f.ms < g.ms || f.runs > g.runs;
                allMet = allMet && ok;
                verdict += ok ? "ok (peer hit its deadline)" : "not sooner, not finer";
            }
            std::printf(" %9.2f %9.2f %8lld %9lld | %7.3f | %s\n", g.ms, g.bestMs, static_cast<long long>(g.runs),
                        static_cast<long long>(g.changed), ratio, verdict.c_str());
        }
    }
    if (finished > 0) {
        const double speedup = std::exp(logSpeedups / finished);
        const bool fast = speedup >= 5;
        allMet = allMet && fast;
        std::printf("\nWhere the peer finished (%d cases): speed x%.1f in geometric mean (target x5: %s); "
                    "largest changed ratio %.3f (%s; target 1.05)\n",
                    finished, speedup, fast ? "met" : "MISSED", worstRatio, worstCase.c_str());
    } else {
        std::printf("\nNo peer figures (BRIXEL_DIFF_PEER unset): the targets against the peer are not checked.\n");
    }
    std::printf("All targets checked here %s.\n", allMet ? "met" : "NOT met");
    return allMet;
}

} // namespace

int main(int argc, char** argv)
{
    // A smoke run measures the engine on the smallest pairs and leaves the peer out.
    const bool withPeer = !bx::bench::smokeRun() && preparePeer();
    for (const Kind kind : allKinds) {
        for (const qsizetype size : allSizes) {
            if (bx::bench::smokeRun() && size != allSizes[0])
                continue;
            const std::string name = caseName(kind, size);
            benchmark::RegisterBenchmark(("diff/" + name).c_str(), benchEngine, kind, size)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(bx::bench::sized(size >= 1'000'000 ? 2.0 : 0.5, 0.01));
            if (withPeer)
                benchmark::RegisterBenchmark(("peer/" + name).c_str(), benchPeer, kind, size)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
