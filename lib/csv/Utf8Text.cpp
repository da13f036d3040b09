/*
 * Strips one leading byte order mark, then decodes the bytes or fails with kNotUtf8.
 */
#include "lib/csv/Utf8Text.h"

namespace bx::csv {

bx::Result<QString> decodeUtf8Text(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    // Tested first because fromUtf8() would substitute replacement characters.
    if (!bytes.isValidUtf8())
        return bx::Error(QStringLiteral("The file is not valid UTF-8 text."), QString::fromLatin1(kNotUtf8));
    return QString::fromUtf8(bytes);
}

} // namespace bx::csv
