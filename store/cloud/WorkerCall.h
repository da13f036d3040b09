#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <memory>

namespace bx {

/// Runs `work` on one of `workers` and delivers its result on the calling thread. `work` holds
/// everything it uses (a store hands it its database by shared pointer): the caller may be gone
/// by the time the result is delivered. The pool must outlive the work (a store's destructor
/// waits for its workers).
template <typename T>
QCoro::Task<T> onWorker(QThreadPool& workers, std::function<T()> work)
{
    // GCC 12 may destroy temporaries inside a co_await expression twice: the future is named.
    QFuture<T> future = QtConcurrent::run(&workers, std::move(work));
    T result = co_await future;
    co_return result;
}

/// The same for a large result: awaiting a future hands over a copy of its result, so the
/// result travels through a shared pointer and is moved out.
template <typename T>
QCoro::Task<T> onWorkerMoved(QThreadPool& workers, std::function<T()> work)
{
    using Shared = std::shared_ptr<T>;
    std::function<Shared()> job = [work = std::move(work)] { return std::make_shared<T>(work()); };
    QFuture<Shared> future = QtConcurrent::run(&workers, std::move(job));
    Shared shared = co_await future;
    T result = std::move(*shared);
    co_return result;
}

} // namespace bx
