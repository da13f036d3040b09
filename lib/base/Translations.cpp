/*
 * Picks a start language and turns a language's JSON asset into a lookup table. Choosing and
 * loading are static and separate: the caller passes the chosen language and the loaded table to
 * the constructor, and translate() then works from memory alone. Loading yields a whole table or
 * an error, never part of a table.
 */
#include "Translations.h"

#include "lib/base/AssetService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace bx {

const QStringList& Translations::supportedLanguages()
{
    static const QStringList languages = {
        QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es"),
        QStringLiteral("ko"), QStringLiteral("ja"), QStringLiteral("zh"),
    };
    return languages;
}

QString Translations::languageCode(const QString& locale)
{
    qsizetype end = 0;
    // A text that starts with no letter gives an empty code, which matches no offered language.
    while (end < locale.size() && locale.at(end).isLetter())
        ++end;
    return locale.left(end).toLower();
}

QString Translations::chooseStartLanguage(const std::optional<QString>& remembered, const QString& systemLocale)
{
    // An empty remembered text counts as none. One that isn't offered still wins over the system
    // locale: "it" remembered on a "de_DE" system gives "en".
    const QString candidate = remembered && !remembered->isEmpty() ? *remembered : systemLocale;
    const QString code = languageCode(candidate);
    for (const QString& offered : supportedLanguages()) {
        if (offered == code)
            return offered;
    }
    return fallbackLanguage();
}

QString Translations::tableAsset(const QString& locale)
{
    return QStringLiteral("assets/language/") + QString(locale).replace(QLatin1Char('_'), QLatin1Char('-')) + QStringLiteral(".json");
}

Result<Translations::Table> Translations::loadTable(const AssetService& assets, const QString& locale)
{
    const QString asset = tableAsset(locale);
    auto bytes = assets.readBytes(asset);
    // The error is copied because at() changes it; message and code stay as the asset service set
    // them.
    if (!bytes)
        return Error(bytes.error()).at(QStringLiteral("loading translations"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Error(QStringLiteral("%1: %2 at offset %3").arg(asset, parseError.errorString()).arg(parseError.offset),
                     QStringLiteral("translations"));
    if (!document.isObject())
        return Error(QStringLiteral("%1: not a JSON object").arg(asset), QStringLiteral("translations"));
    const QJsonObject object = document.object();
    Table table;
    table.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One number, null or nested object fails the whole table.
        if (!it.value().isString())
            return Error(QStringLiteral("%1: the value of \"%2\" is not a text").arg(asset, it.key()), QStringLiteral("translations"));
        table.insert(it.key(), it.value().toString());
    }
    return table;
}

QString Translations::translate(QStringView key) const
{
    const auto it = m_table.constFind(key.toString());
    // A key present with an empty text gives that empty text, not the key.
    return it == m_table.constEnd() ? key.toString() : it.value();
}

} // namespace bx
