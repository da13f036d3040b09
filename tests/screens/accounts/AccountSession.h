#pragma once

// A started application on a local cloud for the tests of the account screens: accounts,
// user records, clicks, typed text and the dialogs the screens open.
#include "app/MyApp.h"
#include "store/DBServices.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/auth/LocalAuth.h"
#include "store/records/BXUser.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"

#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

namespace bx::test {

struct AccountSession
{
    using Wrap = std::function<std::unique_ptr<CloudApp>(LocalCloud&)>;

    TempCloud cloud;
    /// What the platform hands out instead of the temporary cloud, when a wrap was given.
    std::unique_ptr<CloudApp> wrapped;
    std::unique_ptr<ScriptedPlatform> platform;
    MyApp* app = nullptr;

    /// `wrap` makes the app the platform hands out around the temporary cloud (faults, a cloud
    /// that is down); none: the temporary cloud itself.
    explicit AccountSession(const Wrap& wrap = {})
    {
        if (wrap)
            wrapped = wrap(cloud.cloud());
        platform = std::make_unique<ScriptedPlatform>(wrapped ? wrapped.get() : &cloud.cloud());
        platform->window().resize(1000, 760);
        auto started = platform->start();
        if (started)
            app = *started;
        if (!QTest::qWaitForWindowExposed(&platform->window()))
            qWarning("the main window was not exposed");
    }
    ~AccountSession() { platform.reset(); }

    /// A cloud whose every operation fails as a service that is down; its crash reports go
    /// to the temporary cloud's log.
    static std::unique_ptr<CloudApp> down(LocalCloud& local)
    {
        return makeUnavailableCloud(Error(QStringLiteral("the service is down"), QStringLiteral("unavailable")),
                                    std::shared_ptr<CrashReports>(std::shared_ptr<void>(), &local.crashReports()));
    }
    /// The log lines written to the crash reports so far, waiting for at least one.
    QStringList crashLog() const
    {
        QStringList lines;
        waitUntil([&] {
            lines.clear();
            for (const QJsonObject& entry : cloud.crashEntries())
                if (entry[QStringLiteral("type")] == QStringLiteral("log"))
                    lines << entry[QStringLiteral("line")].toString();
            return !lines.isEmpty();
        });
        return lines;
    }

    /// A verified account with its user record; signed out again unless `stay`.
    BXUser addUser(const QString& email, const QString& password, const QString& first = QStringLiteral("Ann"),
                   bool stay = false)
    {
        LocalCloud& c = cloud.cloud();
        auto created = await(c.auth().createAccount(email, password));
        if (!created)
            qFatal("creating %s failed", qPrintable(email));
        (void)c.localAuth().setVerified(email, true);
        BXUser user;
        user.userId = created->uid;
        user.created = Timestamp::fromMicros(1'600'000'000'000'000);
        user.lastLogin = user.created;
        user.firstName = first;
        user.lastName = QStringLiteral("Member");
        user.country = QStringLiteral("Germany");
        user.email = email;
        user.company = QStringLiteral("-");
        user.telephone = QStringLiteral("-");
        user.language = QStringLiteral("en");
        if (!await(c.store().set(DBServices::Users, user.userId, user.toJson())))
            qFatal("writing the user failed");
        if (!stay)
            (void)await(c.auth().signOut());
        return user;
    }
    /// The stored record of a user, or nothing.
    std::optional<BXUser> storedUser(const QString& uid) const
    {
        auto snapshot = await(cloud.cloud().store().get(DBServices::Users, uid));
        if (!snapshot || !snapshot->exists())
            return std::nullopt;
        auto user = BXUser::fromJson(*snapshot->data);
        return user ? std::optional<BXUser>(*user) : std::nullopt;
    }
    std::optional<LocalAccountInfo> account(const QString& email) const
    {
        auto all = cloud.cloud().localAuth().listAccounts();
        for (const LocalAccountInfo& info : all ? *all : QList<LocalAccountInfo>())
            if (info.email.compare(email, Qt::CaseInsensitive) == 0)
                return info;
        return std::nullopt;
    }
    /// Whether the address signs in with the password (on an instance of its own).
    bool signsIn(const QString& email, const QString& password) const
    {
        auto other = cloud.cloud().createSecondaryInstance();
        return await(other->auth().signIn(email, password)).ok();
    }
    QList<OutboxMail> mailsTo(const QString& address) const
    {
        QList<OutboxMail> found;
        const auto all = cloud.cloud().localAuth().listOutbox();
        for (const OutboxMail& mail : all.ok() ? *all : QList<OutboxMail>())
            if (mail.to == address)
                found.append(mail);
        return found;
    }

    template <typename W>
    W* find(const QString& name) const
    {
        return app->currentScreen() ? app->currentScreen()->findChild<W*>(name) : nullptr;
    }
    QLineEdit* field(const QString& name) const { return find<QLineEdit>(name); }
    /// Replaces a field's text by typing.
    void type(const QString& name, const QString& text) const
    {
        QLineEdit* edit = field(name);
        QVERIFY2(edit, qPrintable(name));
        edit->clear();
        edit->setFocus(Qt::OtherFocusReason);
        // Latin-1 text by key presses; other scripts as an input method commits them.
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(edit, c.toLatin1());
            } else {
                QInputMethodEvent composed;
                composed.setCommitString(QString(c));
                QCoreApplication::sendEvent(edit, &composed);
            }
        }
    }
    void press(const QString& button) const
    {
        auto* b = find<QPushButton>(button);
        QVERIFY2(b, qPrintable(button));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    /// The message under a field, empty when none is shown.
    QString fieldError(const QString& name) const
    {
        auto* label = find<QLabel>(name + QStringLiteral("Error"));
        return label && !label->isHidden() ? label->text() : QString();
    }
    /// A visible dialog of that object name, waiting for it to appear.
    QDialog* dialog(const QString& name) const
    {
        QDialog* found = nullptr;
        waitUntil([&] {
            found = nullptr;
            for (QDialog* d : platform->window().findChildren<QDialog*>(name))
                if (d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    /// Title and message of the info dialog now shown, which is then closed with "okay".
    std::pair<QString, QString> closeInfoDialog() const
    {
        QDialog* d = dialog(QStringLiteral("infoDialog"));
        if (!d)
            return {};
        const std::pair<QString, QString> texts{d->findChild<QLabel*>(QStringLiteral("title"))->text(),
                                                d->findChild<QLabel*>(QStringLiteral("message"))->text()};
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("okay")), Qt::LeftButton);
        waitUntil([d = QPointer<QDialog>(d)] { return !d || !d->isVisible(); });
        return texts;
    }
    QStringList messages() const
    {
        QStringList texts;
        for (const auto& shown : platform->messages.shown)
            texts << shown.text;
        return texts;
    }
};

} // namespace bx::test
