#pragma once

#include "lib/base/Result.h"

#include <QByteArrayView>
#include <QString>

namespace bx::csv {

/// Error code of decodeUtf8Text().
inline constexpr char kNotUtf8[] = "not-utf8";

/// `bytes` decoded as UTF-8 text, without a leading byte order mark. Fails, with code kNotUtf8,
/// when the bytes are not well-formed UTF-8 (stray continuation bytes, overlong forms,
/// surrogates, truncated sequences); nothing is ever replaced silently.
[[nodiscard]] bx::Result<QString> decodeUtf8Text(QByteArrayView bytes);

} // namespace bx::csv
