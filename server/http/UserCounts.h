#pragma once

#include <QString>

#include <map>

namespace bx {

/// What each account holds of one kind of resource in this process (live connections, live
/// queries), against a limit per account. Used on the server's thread only; shared (by
/// shared_ptr) by the server and the sessions, which may outlive it at shutdown.
class UserCounts
{
public:
    /// One more for `uid`, unless it already holds `limit`.
    bool take(const QString& uid, int limit)
    {
        int& held = m_held[uid];
        if (held >= limit) {
            if (held == 0)
                m_held.erase(uid);
            return false;
        }
        ++held;
        return true;
    }
    void give(const QString& uid, int count = 1)
    {
        const auto found = m_held.find(uid);
        if (found == m_held.end())
            return;
        found->second -= count;
        if (found->second <= 0)
            m_held.erase(found);
    }
    [[nodiscard]] int held(const QString& uid) const
    {
        const auto found = m_held.find(uid);
        return found == m_held.end() ? 0 : found->second;
    }

private:
    std::map<QString, int> m_held;
};

} // namespace bx
