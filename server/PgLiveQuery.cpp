#include "PgLiveQuery.h"

#include "server/PgChangeListener.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace bx {

PgLiveQuery::PgLiveQuery(Query query, QPointer<PgChangeListener> listener)
    : m_query(std::move(query)), m_listener(std::move(listener))
{
    m_query.limit.reset();
    // The listener runs the query first once it listens, from the event loop: never inside
    // the call that made this object.
    if (m_listener)
        m_listener->add(this);
}

PgLiveQuery::~PgLiveQuery()
{
    if (m_listener)
        m_listener->remove(this);
}

void PgLiveQuery::refresh()
{
    if (!m_listener)
        return;
    if (m_running) {
        m_again = true;
        return;
    }
    m_again = false;
    m_running = new QFutureWatcher<Outcome>(this);
    connect(m_running, &QFutureWatcher<Outcome>::finished, this, &PgLiveQuery::finished);
    m_running->setFuture(m_listener->run(m_query));
}

void PgLiveQuery::finished()
{
    Outcome outcome = m_running->result();
    m_running->deleteLater();
    m_running = nullptr;
    if (m_again) {
        // A change arrived while this run was under way and may not be in its result.
        refresh();
        return;
    }
    if (!outcome->result) {
        fail(outcome->result.error());
        // Runs again by itself, so that a query whose run failed while its listener stayed
        // connected does not wait for the next change of its collection.
        QTimer::singleShot(RetryMs, this, &PgLiveQuery::refresh);
        return;
    }
    m_lastIds.clear();
    m_lastIds.reserve(outcome->result->size());
    for (const DocumentSnapshot& snapshot : *outcome->result)
        m_lastIds.push_back(qHash(snapshot.id));
    std::sort(m_lastIds.begin(), m_lastIds.end());
    // After a failure the result goes out even when unchanged: it tells that the query works again.
    const bool recovered = std::exchange(m_failing, false);
    if (m_lastDigest == outcome->digest && !recovered)
        return;
    m_lastDigest = outcome->digest;
    emit changed(*outcome->result);
}

bool PgLiveQuery::mayChange(const QString& id, const std::optional<Document>& current) const
{
    if (m_running || !m_lastDigest || m_failing)
        return true;
    if (std::binary_search(m_lastIds.begin(), m_lastIds.end(), qHash(id)))
        return true;
    if (!current)
        return false;
    // As the database compares values: by their encoding.
    for (const Condition& condition : m_query.conditions) {
        const auto field = current->find(condition.field);
        if (field == current->end())
            return false;
        const QByteArray wanted = condition.value.encode();
        if (condition.op == Condition::Op::Equals) {
            if (field->second.encode() != wanted)
                return false;
        } else {
            if (!field->second.isList())
                return false;
            const auto& items = field->second.list();
            if (std::none_of(items.begin(), items.end(), [&](const Value& item) { return item.encode() == wanted; }))
                return false;
        }
    }
    return true;
}

void PgLiveQuery::fail(const Error& error)
{
    if (m_failing)
        return;
    m_failing = true;
    emit failed(error);
}

} // namespace bx
