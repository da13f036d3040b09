#pragma once

#include "lib/base/Result.h"

#include <QByteArray>

#include <memory>

struct evp_cipher_ctx_st;

namespace bx {

/// AES-256 in CBC mode with PKCS#7 padding, fed in pieces of any size so that whole documents
/// never sit in memory. One object encrypts or decrypts one stream; it is not copyable and not
/// meant to be shared between threads. The key is held only inside the OpenSSL context, which
/// wipes it when the object goes.
class PackageCipher
{
public:
    /// DecryptBlocks decrypts whole blocks from anywhere in a stream, without padding: the
    /// vector is then the cipher block before the first one given, and sizes must be whole
    /// blocks. It lets a reader start in the middle of a package or read its tail first.
    enum class Direction { Encrypt, Decrypt, DecryptBlocks };

    static constexpr int KeySize = 32;
    static constexpr int BlockSize = 16;
    /// Largest piece update() takes at once.
    static constexpr qint64 MaxPiece = qint64(1) << 30;

    /// An error with code packageerror::InvalidKey when the key or vector has the wrong size.
    static Result<PackageCipher> create(Direction direction, const QByteArray& key, const QByteArray& iv);

    PackageCipher(PackageCipher&&) noexcept;
    PackageCipher& operator=(PackageCipher&&) noexcept;
    ~PackageCipher();

    /// Processes `size` bytes (at most MaxPiece) from `in` into `out`, which must have room for
    /// size + BlockSize bytes; yields the number of bytes written. Decryption holds back the
    /// last block until finish(); DecryptBlocks holds nothing back.
    Result<qint64> update(const char* in, qint64 size, char* out);
    /// Ends the stream: writes the padded last block (encryption), or checks and strips the
    /// padding (decryption, error packageerror::BadPadding). `out` needs BlockSize bytes.
    Result<qint64> finish(char* out);

    /// Whole-buffer forms, for small inputs.
    static Result<QByteArray> encrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain);
    static Result<QByteArray> decrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipher);

private:
    struct ContextDeleter
    {
        void operator()(evp_cipher_ctx_st* context) const;
    };
    PackageCipher(std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> context, Direction direction);

    std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> m_context;
    Direction m_direction;
};

} // namespace bx
