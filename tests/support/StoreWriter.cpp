// A second process for store tests and benchmarks: writes into a local cloud's database.
//
//   brixel_store_writer <folder> set <collection> <id> <field> <text>
//   brixel_store_writer <folder> put <collection> <id> <hex>
//       writes the whole document, given as the hex text of its encoded map (Value::encode)
//   brixel_store_writer <folder> json <collection> <id> <json object>
//       writes the whole document from JSON: texts, flags, whole numbers, lists and maps
//       (dates as ISO text, as records read them)
//   brixel_store_writer <folder> update <collection> <id> <field> <text>
//       changes one text field of an existing document
//   brixel_store_writer <folder> serve
//       reads lines "<collection> <id> <field> <text>" from standard input, writes each and
//       prints the microsecond time at which the write was stored
//   brixel_store_writer <folder> join <collection> <id> <field> <tag> <count>
//       appends "<tag>_0" to "<tag>_<count-1>" one by one to the list field of an existing
//       document, each by a read and a conditional write that starts again when another writer
//       came first (the read-modify-write of DBServices::changeDocument)
//   brixel_store_writer <folder> hammer <tag> <threads> <updatesPerThread>
//       every thread adds its own key to the document "shared/hot" and writes its own
//       document into "shared", one write after another, as fast as it can
#include "store/cloud/local/LocalDocumentDatabase.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace bx;

namespace {

Value fromJson(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return Value(json.toBool());
    case QJsonValue::Double:
        return json.toDouble() == double(qint64(json.toDouble())) ? Value(qint64(json.toDouble())) : Value(json.toDouble());
    case QJsonValue::String:
        return Value(json.toString());
    case QJsonValue::Array: {
        ValueList list;
        for (const QJsonValue& item : json.toArray())
            list.push_back(fromJson(item));
        return Value(list);
    }
    case QJsonValue::Object: {
        ValueMap map;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map[it.key()] = fromJson(it.value());
        return Value(map);
    }
    default:
        return Value();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    auto db = LocalDocumentDatabase::open(args[1] + QStringLiteral("/store.sqlite"), false);
    if (!db) {
        std::fprintf(stderr, "%s\n", qPrintable(db.error().text()));
        return 1;
    }
    if (args[2] == QLatin1String("set") && args.size() == 7) {
        Status s = (*db)->set(args[3], args[4], Document{{args[5], Value(args[6])}});
        return s ? 0 : 1;
    }
    if (args[2] == QLatin1String("put") && args.size() == 6) {
        bool ok = false;
        const Value document = Value::decode(QByteArray::fromHex(args[5].toLatin1()), &ok);
        if (!ok || !document.isMap())
            return 2;
        Status s = (*db)->set(args[3], args[4], document.map());
        return s ? 0 : 1;
    }
    if (args[2] == QLatin1String("json") && args.size() == 6) {
        const QJsonDocument json = QJsonDocument::fromJson(args[5].toUtf8());
        if (!json.isObject())
            return 2;
        Status s = (*db)->set(args[3], args[4], fromJson(json.object()).map());
        return s ? 0 : 1;
    }
    if (args[2] == QLatin1String("update") && args.size() == 7) {
        Status s = (*db)->update(args[3], args[4], Document{{args[5], Value(args[6])}});
        return s ? 0 : 1;
    }
    if (args[2] == QLatin1String("join") && args.size() == 8) {
        const QString collection = args[3];
        const QString id = args[4];
        const QString field = args[5];
        const int count = args[7].toInt();
        for (int i = 0; i < count; ++i) {
            const Value element(QStringLiteral("%1_%2").arg(args[6]).arg(i));
            for (bool written = false; !written;) {
                auto current = (*db)->get(collection, id);
                if (!current || !current->exists()) {
                    std::fprintf(stderr, "cannot read %s/%s\n", qPrintable(collection), qPrintable(id));
                    return 1;
                }
                const auto stored = current->data->find(field);
                ValueList list = stored != current->data->end() && stored->second.isList() ? stored->second.list() : ValueList{};
                list.push_back(element);
                auto applied = (*db)->updateIf(collection, id, *current->data, Document{{field, Value(list)}});
                if (!applied) {
                    std::fprintf(stderr, "%s\n", qPrintable(applied.error().text()));
                    return 1;
                }
                written = *applied;
            }
        }
        return 0;
    }
    if (args[2] == QLatin1String("serve")) {
        char line[4096];
        while (std::fgets(line, sizeof line, stdin)) {
            const QStringList parts = QString::fromUtf8(line).trimmed().split(QLatin1Char(' '));
            if (parts.size() != 4)
                return 2;
            Status s = (*db)->set(parts[0], parts[1], Document{{parts[2], Value(parts[3])}});
            if (!s)
                return 1;
            std::printf("%lld\n", static_cast<long long>(Timestamp::now().micros()));
            std::fflush(stdout);
        }
        return 0;
    }
    if (args[2] == QLatin1String("hammer") && args.size() == 6) {
        const QString tag = args[3];
        const int threads = args[4].toInt();
        const int updates = args[5].toInt();
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < updates; ++i) {
                    const QString key = QStringLiteral("%1_%2_%3").arg(tag).arg(t).arg(i);
                    Status updated = (*db)->update(QStringLiteral("shared"), QStringLiteral("hot"), Document{{key, Value(i)}});
                    Status written = (*db)->set(QStringLiteral("shared"), key, Document{{QStringLiteral("by"), Value(tag)}});
                    if (!updated || !written) {
                        std::fprintf(stderr, "%s\n", qPrintable((updated ? written : updated).error().text()));
                        ++failures;
                    }
                }
            });
        }
        for (auto& w : workers)
            w.join();
        return failures == 0 ? 0 : 1;
    }
    return 2;
}
