/*
 * Gives workspace actions their texts, messages and error dialogs, which are dropped once the
 * owner widget is gone, and switches busy flags on and off by object lifetime.
 */
#include "ActionContext.h"

#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "app/Theme.h"
#include "screens/workspace/SharedDialogs.h"
#include "store/DBServices.h"

namespace bx {

QString ActionContext::tr(QStringView key) const
{
    return app.translate(key);
}

void ActionContext::showMessage(QStringView key) const
{
    if (alive())
        app.showMessage(app.translate(key));
}

void ActionContext::showError(QStringView key) const
{
    if (!alive())
        return;
    startDetached(infoDialog(owner, app.translate(u"errorOperation"), app.translate(key), Theme::failureIcon()),
                  QStringLiteral("workspace error dialog"));
}

// Copies the chosen hook and the owner pointer out of the context, so the flag can outlive the
// context it was made from. An empty hook makes both ends do nothing.
BusyFlag::BusyFlag(const ActionContext& context, std::function<void(const QString&, bool)> ActionContext::*which,
                   QString id)
    : m_owner(context.owner), m_set(context.*which), m_id(std::move(id))
{
    if (m_owner && m_set)
        m_set(m_id, true);
}

BusyFlag::~BusyFlag()
{
    if (m_owner && m_set)
        m_set(m_id, false);
}

} // namespace bx
