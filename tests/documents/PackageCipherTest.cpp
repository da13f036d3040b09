// AES-256-CBC with PKCS#7 padding, streamed: published vectors, padding edges, key checks.
#include "documents/PackageCipher.h"
#include "documents/PackageErrors.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ostream>

namespace bx {
namespace {

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt).
const QByteArray NistKey = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray NistIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
// Four blocks of 16 bytes. CBC chains forwards only, so the first n blocks here encrypt to the
// first n blocks of NistCipher, and the tests can cut both to any whole number of blocks.
const QByteArray NistPlain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"
                                                 "ae2d8a571e03ac9c9eb76fac45af8e51"
                                                 "30c81c46a35ce411e5fbc1191a0a52ef"
                                                 "f69f2445df4f9b17ad2b417be66c3710");
// This ciphertext carries no padding block, whereas PackageCipher adds one when encrypting and
// expects one when decrypting. The tests supply it with paddingBlockAfter.
const QByteArray NistCipher = QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                                  "9cfc4e967edb808d679f777bc6702c7d"
                                                  "39f23369a9d9bacfa530e26304231461"
                                                  "b2eb05e2c39be9fcda6c19078c6a9d1b");

// The padding block PKCS#7 appends to a whole-block message, encrypted by itself: one AES
// block of (previous ciphertext block XOR sixteen 0x10 bytes), computed apart from the
// cipher under test.
QByteArray paddingBlockAfter(const QByteArray& previousCipherBlock)
{
    // A message of whole blocks still gets padding, a full block in which every byte is its
    // length, 16 or 0x10.
    QByteArray block(16, char(0x10));
    // This is the chaining step of CBC done by hand. After it, encrypting the single block in ECB
    // mode gives what CBC would give at this place in the message.
    for (int i = 0; i < 16; ++i)
        block[i] = char(block[i] ^ previousCipherBlock[i]);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(NistKey.constData()),
                       nullptr);
    // The block already is the padding, so OpenSSL must not add its own.
    EVP_CIPHER_CTX_set_padding(context, 0);
    // EVP_EncryptUpdate may write up to one block more than it is given, hence 32 bytes for an
    // input of 16. Only the n bytes reported are returned.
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
    // One call can give out more than it takes in, because bytes held from earlier calls may
    // complete a block. In pieces of 7, the third call completes the first block and can return 16
    // bytes, so the buffer has room for a piece and a block.
    QByteArray buffer(piece + PackageCipher::BlockSize, '\0');
    for (qsizetype at = 0; at < in.size(); at += piece) {
        // The last piece may be shorter: 64 bytes in pieces of 7 make nine full pieces and one of
        // a single byte.
        const qsizetype n = std::min(piece, in.size() - at);
        auto produced = cipher->update(in.constData() + at, n, buffer.data());
        if (!produced)
            return produced.error();
        out.append(buffer.constData(), *produced);
    }
    // Needed even when the input is empty and the loop does not run. Encrypting, it yields the
    // padding block; decrypting, it is where the padding can be judged, since only now is the last
    // block known to be the last.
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
    // mid takes everything after the published blocks, so a missing or a surplus block fails here
    // as well as a wrong one.
    EXPECT_EQ(sealed->mid(blocks * 16), paddingBlockAfter(expectedBody.right(16)));
}

TEST_P(NistVectors, DecryptGivesThePublishedPlaintext)
{
    const auto [blocks, piece] = GetParam();
    const QByteArray body = NistCipher.left(blocks * 16);
    // The padding block is chained to the last block kept, so it has to be computed anew for each
    // length. Without it, finish would take the last block of the document for padding.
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

// The cipher size is the next multiple of 16 strictly above the plain size: 15 gives 16, while 16
// gives 32 because a full block of padding is added.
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
    // The text is 39 bytes long, so the ciphertext has 48 and the padding is nine bytes of 0x09.
    // The byte changed is at index 31, the end of the second block, and the padding length becomes
    // 0x89.
    damaged[damaged.size() - 17] = char(damaged[damaged.size() - 17] ^ 0x80);

    auto opened = PackageCipher::decrypt(NistKey, NistIv, damaged);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, packageerror::BadPadding);
}

TEST(PackageCipherRefuses, TheWrongKey)
{
    // A single changed key bit is enough to scramble the whole deciphered block. Key, vector and
    // text are fixed, so the outcome is the same on every run and one error code can be expected.
    QByteArray wrongKey = NistKey;
    wrongKey[0] = char(wrongKey[0] ^ 0x01);
    auto sealed = PackageCipher::encrypt(NistKey, NistIv, QByteArray("a document"));
    ASSERT_TRUE(sealed.ok());

    auto opened = PackageCipher::decrypt(wrongKey, NistIv, *sealed);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, packageerror::BadPadding);
}

TEST(PackageCipherRefuses, APartialBlock)
{
    // One block and one byte. CBC deciphers whole blocks only, so the odd byte cannot be turned
    // into plaintext.
    auto opened = PackageCipher::decrypt(NistKey, NistIv, NistCipher.left(17));
    EXPECT_FALSE(opened.ok());
}

TEST(PackageCipherRefuses, KeysAndVectorsOfTheWrongSize)
{
    // The vector is valid here, so the key's length is the sole fault. The sizes are an empty key,
    // the length of an AES-128 key, and one byte either side of the required 32.
    for (int size : {0, 16, 31, 33}) {
        auto cipher = PackageCipher::create(PackageCipher::Direction::Encrypt, QByteArray(size, 'k'), NistIv);
        ASSERT_FALSE(cipher.ok()) << size;
        EXPECT_EQ(cipher.error().code, packageerror::InvalidKey);
    }
    // Now the key is right and the vector is empty or one byte off 16. A bad vector is reported
    // under the same code as a bad key.
    for (int size : {0, 15, 17}) {
        auto cipher = PackageCipher::create(PackageCipher::Direction::Decrypt, NistKey, QByteArray(size, 'v'));
        ASSERT_FALSE(cipher.ok()) << size;
        EXPECT_EQ(cipher.error().code, packageerror::InvalidKey);
    }
}

} // namespace
} // namespace bx
