/*
 * Runs AES-256-CBC through an OpenSSL cipher context, either piece by piece or over a whole
 * buffer. A stream begins with create(), which checks the sizes of key and vector and starts the
 * context, then takes its data through update() in stream order and ends with one finish(). The
 * whole-buffer forms make the same three calls through runWhole(). Failures come back as an Error
 * in the Result, with a text taken from OpenSSL's error queue where that says something useful.
 */
#include "PackageCipher.h"

#include "documents/PackageErrors.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace bx {

namespace {

// Takes the oldest entry of the thread's OpenSSL error queue, then empties the queue so that a
// later failure cannot report a leftover of this one.
QString openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown cipher error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

void PackageCipher::ContextDeleter::operator()(evp_cipher_ctx_st* context) const
{
    EVP_CIPHER_CTX_free(context);
}

PackageCipher::PackageCipher(std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> context, Direction direction)
    : m_context(std::move(context)), m_direction(direction)
{
}

// A moved-from cipher holds a null context, so it may only be destroyed or assigned to.
PackageCipher::PackageCipher(PackageCipher&&) noexcept = default;
PackageCipher& PackageCipher::operator=(PackageCipher&&) noexcept = default;
PackageCipher::~PackageCipher() = default;

Result<PackageCipher> PackageCipher::create(Direction direction, const QByteArray& key, const QByteArray& iv)
{
    if (key.size() != KeySize)
        return Error(QStringLiteral("the package key must be %1 bytes").arg(KeySize), packageerror::InvalidKey);
    if (iv.size() != BlockSize)
        return Error(QStringLiteral("the initialisation vector must be %1 bytes").arg(BlockSize),
                     packageerror::InvalidKey);
    // Owned from here on, so each early return below frees the context.
    std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context)
        return Error(QStringLiteral("cannot create a cipher context: %1").arg(openSslError()));
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.constData());
    // PKCS#7 padding is OpenSSL's default for block ciphers.
    const int initialised = EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keyBytes, ivBytes,
                                              direction == Direction::Encrypt ? 1 : 0);
    if (initialised != 1)
        return Error(QStringLiteral("cannot start AES-256-CBC: %1").arg(openSslError()));
    // Blocks from the middle of a stream carry no padding. Left on, padding would make OpenSSL
    // hold back the last block and check its bytes as if they ended the stream.
    if (direction == Direction::DecryptBlocks && EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return Error(QStringLiteral("cannot start AES-256-CBC: %1").arg(openSslError()));
    return PackageCipher(std::move(context), direction);
}

Result<qint64> PackageCipher::update(const char* in, qint64 size, char* out)
{
    // The limit keeps the cast to int below lossless, and the output count, up to one block more
    // than the input, within int as well.
    if (size < 0 || size > MaxPiece)
        return Error(QStringLiteral("cipher piece of %1 bytes is out of range").arg(size));
    int written = 0;
    if (EVP_CipherUpdate(m_context.get(), reinterpret_cast<unsigned char*>(out), &written,
                         reinterpret_cast<const unsigned char*>(in), static_cast<int>(size))
        != 1)
        return Error(QStringLiteral("AES-256-CBC failed: %1").arg(openSslError()));
    return qint64(written);
}

Result<qint64> PackageCipher::finish(char* out)
{
    int written = 0;
    if (EVP_CipherFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(out), &written) != 1) {
        // Read even where the text goes unused, because this also clears the queue.
        const QString detail = openSslError();
        // With DecryptBlocks there is no padding to check; the call then fails when the pieces did
        // not add up to whole blocks, and that gets the same code.
        if (m_direction != Direction::Encrypt)
            return Error(QStringLiteral("the package does not decrypt: wrong padding (a different key or damaged "
                                        "bytes)"),
                         packageerror::BadPadding);
        return Error(QStringLiteral("AES-256-CBC failed: %1").arg(detail));
    }
    return qint64(written);
}

namespace {

Result<QByteArray> runWhole(PackageCipher::Direction direction, const QByteArray& key, const QByteArray& iv,
                            const QByteArray& in)
{
    auto cipher = PackageCipher::create(direction, key, iv);
    if (!cipher)
        return cipher.error();
    // One spare block for update() and one for finish(). Encrypting 20 bytes allocates 52:
    // update() writes 16, finish() writes the padded 16, and the buffer is cut to 32.
    QByteArray out(in.size() + 2 * PackageCipher::BlockSize, Qt::Uninitialized);
    auto body = cipher->update(in.constData(), in.size(), out.data());
    if (!body)
        return body.error();
    auto tail = cipher->finish(out.data() + *body);
    if (!tail)
        return tail.error();
    out.truncate(*body + *tail);
    return out;
}

} // namespace

Result<QByteArray> PackageCipher::encrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain)
{
    return runWhole(Direction::Encrypt, key, iv, plain);
}

Result<QByteArray> PackageCipher::decrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipher)
{
    return runWhole(Direction::Decrypt, key, iv, cipher);
}

} // namespace bx
