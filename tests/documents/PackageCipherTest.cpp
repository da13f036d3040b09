// AES-256-CBC with PKCS#7 padding, streamed: published vectors, padding edges, key checks.
#include "documents/Crc32.h"
#include "documents/PackageCipher.h"
#include "documents/PackageErrors.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <ostream>

namespace bx {
namespace {

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt).
const QByteArray NistKey = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray NistIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
// Four blocks of 16 bytes. CBC chains forward only, so the first blocks of the plaintext give the
// first blocks of the ciphertext whatever follows, and the tests can cut one vector to one, two or
// four blocks.
const QByteArray NistPlain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"
                                                 "ae2d8a571e03ac9c9eb76fac45af8e51"
                                                 "30c81c46a35ce411e5fbc1191a0a52ef"
                                                 "f69f2445df4f9b17ad2b417be66c3710");
// Exactly as long as the plaintext, since the published vectors carry no padding; the block the
// cipher adds after it comes from paddingBlockAfter.
const QByteArray NistCipher = QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                                  "9cfc4e967edb808d679f777bc6702c7d"
                                                  "39f23369a9d9bacfa530e26304231461"
                                                  "b2eb05e2c39be9fcda6c19078c6a9d1b");

// The padding block PKCS#7 appends to a whole-block message, encrypted by itself: one AES
// block of (previous ciphertext block XOR sixteen 0x10 bytes), computed apart from the
// cipher under test.
QByteArray paddingBlockAfter(const QByteArray& previousCipherBlock)
{
    QByteArray block(16, char(0x10));
    for (int i = 0; i < 16; ++i)
        block[i] = char(block[i] ^ previousCipherBlock[i]);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(NistKey.constData()),
                       nullptr);
    // With padding off nothing is left for a final call: the one EVP_EncryptUpdate returns the
    // whole encrypted block and sets n to 16.
    EVP_CIPHER_CTX_set_padding(context, 0);
    QByteArray out(32, '\0');
    int n = 0;
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(block.constData()), 16);
    EVP_CIPHER_CTX_free(context);
    return out.left(n);
}

// Feeds `in` to a cipher in pieces of `piece` bytes, as the package streams do.
Result<QByteArray> runInPieces(PackageCipher::Direction direction, const QByteArray& key, const QByteArray& iv,
                               const QByteArray& in, qsizetype piece)
{
    auto cipher = PackageCipher::create(direction, key, iv);
    if (!cipher)
        return cipher.error();
    QByteArray out;
    // Bytes of an unfinished block carry over between calls, so an update may return more than it
    // was given: in pieces of 7, the third brings the input from 14 to 21 bytes and completes a
    // block of 16. The extra BlockSize leaves room for that and for the tail.
    QByteArray buffer(piece + PackageCipher::BlockSize, '\0');
    for (qsizetype at = 0; at < in.size(); at += piece) {
        // The last piece may be shorter: 64 bytes in pieces of 7 are nine full pieces and one
        // byte.
        const qsizetype n = std::min(piece, in.size() - at);
        auto produced = cipher->update(in.constData() + at, n, buffer.data());
        if (!produced)
            return produced.error();
        out.append(buffer.constData(), *produced);
    }
    // Padding is added or checked at the end, so this must run even when `in` is empty and the
    // loop made no call. The buffer can be reused because earlier output has already been
    // appended.
    auto tail = cipher->finish(buffer.data());
    if (!tail)
        return tail.error();
    out.append(buffer.constData(), *tail);
    return out;
}

struct VectorCase
{
    int blocks;       // how many of the four published blocks
    qsizetype piece;  // streaming piece size
};

// GoogleTest finds this overload through the namespace of VectorCase and shows its text for the
// parameter, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const VectorCase& c, std::ostream* os)
{
    *os << c.blocks << " blocks in pieces of " << c.piece;
}

class NistVectors : public ::testing::TestWithParam<VectorCase>
{
};

TEST_P(NistVectors, EncryptGivesThePublishedBlocksThenOnePaddingBlock)
{
    const auto [blocks, piece] = GetParam();
    const QByteArray plain = NistPlain.left(blocks * 16);
    const QByteArray expectedBody = NistCipher.left(blocks * 16);

    auto sealed = runInPieces(PackageCipher::Direction::Encrypt, NistKey, NistIv, plain, piece);
    ASSERT_TRUE(sealed.ok()) << sealed.error().text().toStdString();
    EXPECT_EQ(sealed->left(blocks * 16), expectedBody);
    // mid() without a length runs to the end, so surplus output fails here just as a missing
    // padding block does.
    EXPECT_EQ(sealed->mid(blocks * 16), paddingBlockAfter(expectedBody.right(16)));
}

TEST_P(NistVectors, DecryptGivesThePublishedPlaintext)
{
    const auto [blocks, piece] = GetParam();
    const QByteArray body = NistCipher.left(blocks * 16);
    // The padding block depends on the last ciphertext block kept, so it is computed anew for each
    // length. Four blocks make 80 bytes of input, and pieces of 17 then end with one of 12.
    const QByteArray cipher = body + paddingBlockAfter(body.right(16));

    auto opened = runInPieces(PackageCipher::Direction::Decrypt, NistKey, NistIv, cipher, piece);
    ASSERT_TRUE(opened.ok()) << opened.error().text().toStdString();
    EXPECT_EQ(*opened, NistPlain.left(blocks * 16));
}

// Pieces that split blocks anywhere: one byte, less than a block, exactly a block, a block
// and one, and everything at once.
INSTANTIATE_TEST_SUITE_P(Sp800_38A, NistVectors,
                         ::testing::Values(VectorCase{1, 64}, VectorCase{2, 64}, VectorCase{4, 64}, VectorCase{4, 1},
                                           VectorCase{4, 7}, VectorCase{4, 16}, VectorCase{4, 17}));

// PKCS#7 always adds between 1 and 16 bytes, so cipherSize is (plainSize / 16 + 1) * 16: 15 bytes
// give 16, while 16 bytes give 32 because a full block still needs padding after it.
struct PaddingCase
{
    const char* name;
    qsizetype plainSize;
    qsizetype cipherSize;
};

void PrintTo(const PaddingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PaddingEdges : public ::testing::TestWithParam<PaddingCase>
{
};

TEST_P(PaddingEdges, RoundTripsWithAWholeBlockOfPaddingAtMost)
{
    const QByteArray plain = QByteArray(GetParam().plainSize, 'p');
    auto sealed = PackageCipher::encrypt(NistKey, NistIv, plain);
    ASSERT_TRUE(sealed.ok());
    // Checked apart from the round trip, which would also succeed if both directions agreed on
    // some other padding length.
    EXPECT_EQ(sealed->size(), GetParam().cipherSize);
    auto opened = PackageCipher::decrypt(NistKey, NistIv, *sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().text().toStdString();
    EXPECT_EQ(*opened, plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PaddingEdges,
                         ::testing::Values(PaddingCase{"Empty", 0, 16}, PaddingCase{"OneByteShortOfABlock", 15, 16},
                                           PaddingCase{"ExactlyOneBlock", 16, 32},
                                           PaddingCase{"OneByteOverABlock", 17, 32},
                                           PaddingCase{"ExactlyTwoBlocks", 32, 48}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackageCipherRefuses, ACorruptedLastBlock)
{
    auto sealed = PackageCipher::encrypt(NistKey, NistIv, QByteArray("forty bytes of a document, more or less"));
    ASSERT_TRUE(sealed.ok());
    // Flipping the top bit of the last byte of the block before the last turns the last
    // plaintext byte, a padding length of 1 to 16, into 0x81 to 0x90: never valid.
    QByteArray damaged = *sealed;
    // The text has 39 bytes, so the ciphertext has 48 and index 31 is changed, the end of the
    // second block. CBC XORs that block into the third after decryption, so the padding length 9
    // becomes 0x89.
    damaged[damaged.size() - 17] = char(damaged[damaged.size() - 17] ^ 0x80);

    auto opened = PackageCipher::decrypt(NistKey, NistIv, damaged);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, packageerror::BadPadding);
}

TEST(PackageCipherRefuses, TheWrongKey)
{
    QByteArray wrongKey = NistKey;
    // One flipped bit keeps the length valid, so the key is refused for what it decrypts to and
    // not for its size. A wrong key can by chance yield valid padding; key, vector and text are
    // all fixed here, so the outcome cannot vary between runs.
    wrongKey[0] = char(wrongKey[0] ^ 0x01);
    auto sealed = PackageCipher::encrypt(NistKey, NistIv, QByteArray("a document"));
    ASSERT_TRUE(sealed.ok());

    auto opened = PackageCipher::decrypt(wrongKey, NistIv, *sealed);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, packageerror::BadPadding);
}

TEST(PackageCipherRefuses, APartialBlock)
{
    // One whole block and a single byte. Only failure is required, not a particular error code.
    auto opened = PackageCipher::decrypt(NistKey, NistIv, NistCipher.left(17));
    EXPECT_FALSE(opened.ok());
}

TEST(PackageCipherRefuses, KeysAndVectorsOfTheWrongSize)
{
    // 16 bytes would be a proper AES-128 key, but this cipher takes 32 only; 31 and 33 are the
    // nearest misses on either side.
    for (int size : {0, 16, 31, 33}) {
        auto cipher = PackageCipher::create(PackageCipher::Direction::Encrypt, QByteArray(size, 'k'), NistIv);
        ASSERT_FALSE(cipher.ok()) << size;
        EXPECT_EQ(cipher.error().code, packageerror::InvalidKey);
    }
    // A vector of the wrong length is reported with the same code as a bad key.
    for (int size : {0, 15, 17}) {
        auto cipher = PackageCipher::create(PackageCipher::Direction::Decrypt, NistKey, QByteArray(size, 'v'));
        ASSERT_FALSE(cipher.ok()) << size;
        EXPECT_EQ(cipher.error().code, packageerror::InvalidKey);
    }
}

// The folded CRC must be zlib's for every length around its block and lane sizes, at every
// alignment, and when continued from an earlier sum in pieces of any size.
TEST(Crc32, GivesZlibsSumForEveryLengthAlignmentAndContinuation)
{
    // Must hold the largest offset plus the largest size used below: 9 + 69990 = 69999.
    std::vector<unsigned char> bytes(70000);
    // A xorshift generator with a fixed seed, so a failure repeats exactly. The seed must not be
    // zero, because shifts and XORs would then keep the state at zero.
    std::uint32_t state = 2463534242u;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<unsigned char>(state);
    }
    auto reference = [&](std::size_t offset, std::size_t size, uLong start) {
        return quint32(crc32(start, bytes.data() + offset, uInt(size)));
    };
    for (std::size_t size : {0, 1, 15, 16, 63, 64, 255, 256, 257, 271, 319, 320, 4095, 4096, 65536, 69990})
        for (std::size_t offset : {0, 1, 7, 8, 9})
            EXPECT_EQ(crc32Of(0, bytes.data() + offset, size), reference(offset, size, 0))
                << "size " << size << " at offset " << offset;
    // The second call starts from the first sum and must end at the sum of the whole buffer. A cut
    // at 0 continues from the sum of no bytes; 3 and 40001 also make the second part start at an
    // odd offset.
    for (std::size_t cut : {0, 3, 300, 1000, 40001}) {
        const quint32 first = crc32Of(0, bytes.data(), cut);
        EXPECT_EQ(crc32Of(first, bytes.data() + cut, bytes.size() - cut), reference(0, bytes.size(), 0)) << "cut at " << cut;
    }
    const std::vector<unsigned char> zeros(5000, 0), ones(5000, 0xff);
    EXPECT_EQ(crc32Of(0, zeros.data(), zeros.size()), quint32(crc32(0, zeros.data(), uInt(zeros.size()))));
    EXPECT_EQ(crc32Of(0, ones.data(), ones.size()), quint32(crc32(0, ones.data(), uInt(ones.size()))));
    // A published constant, which ties the result to the standard without going through zlib.
    EXPECT_EQ(crc32Of(0, "123456789", 9), 0xCBF43926u) << "the check value of CRC-32";
}

} // namespace
} // namespace bx
