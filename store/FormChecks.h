#pragma once

#include <QString>

#include <optional>

namespace bx::formchecks {

// The checks of the account forms. Each returns the fixed English message shown under the
// field when it fails, or nothing when the value passes. They run when the user submits.

/// Fails on an empty value or one made only of white space.
std::optional<QString> required(const QString& value);
/// Fails unless the value (without surrounding white space) is a syntactically valid
/// address: a local part, one at sign, and a domain of at least two labels.
std::optional<QString> validEmail(const QString& value);
/// Fails when the value has fewer than `n` characters.
std::optional<QString> minLength(const QString& value, int n);
/// Fails when the value has more than 30 characters.
std::optional<QString> maxLength30(const QString& value);
/// Fails when the value differs from the password as typed.
std::optional<QString> confirmation(const QString& value, const QString& password);

} // namespace bx::formchecks
