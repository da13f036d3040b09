/*
 * Draws each character from libsodium's random generator, after a static initialiser has run
 * sodium_init once, even when several threads arrive together.
 */
#include "DocumentId.h"

#include <sodium.h>

namespace bx {

QString generateDocumentId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // randombytes_uniform(62) gives 0 to 61 without the bias of a plain remainder, which matches
    // the 62 characters and never reaches the terminating null.
    static const int initialised = sodium_init();
    (void)initialised;
    QString id(20, Qt::Uninitialized);
    for (auto& ch : id)
        ch = QLatin1Char(alphabet[randombytes_uniform(62)]);
    return id;
}

} // namespace bx
