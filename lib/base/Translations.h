#pragma once

#include "lib/base/Result.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace bx {

class AssetService;

/// The translation layer: the offered languages, the choice of the start language, and the
/// table of the current language. A key the table lacks is shown as the key itself.
class Translations
{
public:
    using Table = QHash<QString, QString>;

    /// Offered languages in the order they are searched: en, de, fr, es, ko, ja, zh.
    static const QStringList& supportedLanguages();
    static QString fallbackLanguage() { return QStringLiteral("en"); }
    /// The preferences key under which the current language is remembered.
    static QString preferenceKey() { return QStringLiteral("locale"); }

    /// The remembered language when there is one, else the system locale, matched by language
    /// code against the offered languages ("de_AT" gives "de"); English when none matches.
    static QString chooseStartLanguage(const std::optional<QString>& remembered, const QString& systemLocale);
    /// The bare language code of a locale text: "de" for "de_AT", "pt-BR" or "de_AT.UTF-8".
    static QString languageCode(const QString& locale);
    /// "assets/language/<locale>.json", with "_" written as "-".
    static QString tableAsset(const QString& locale);
    /// Reads and checks the table of a language: a flat JSON object of texts.
    static Result<Table> loadTable(const AssetService& assets, const QString& locale);

    Translations() = default;
    Translations(QString language, Table table) : m_language(std::move(language)), m_table(std::move(table)) {}

    [[nodiscard]] const QString& language() const { return m_language; }
    /// The text of `key` in the current language, or the key itself when the table lacks it.
    [[nodiscard]] QString translate(QStringView key) const;

private:
    QString m_language;
    Table m_table;
};

} // namespace bx
