#include "Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BX_CRC32_FOLDING 1
#endif

namespace bx {

namespace {

// zlib in pieces it can take (its length is an unsigned int on some builds).
quint32 zlibCrc(quint32 crc, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t piece = std::min<std::size_t>(size, 1u << 30);
        crc = quint32(crc32(crc, data, uInt(piece)));
        data += piece;
        size -= piece;
    }
    return crc;
}

#ifdef BX_CRC32_FOLDING

#define BX_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

BX_FOLDING_TARGET inline __m128i load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One lane folded forward over the distance of `k` and joined with `next`.
BX_FOLDING_TARGET inline __m128i fold(__m128i lane, __m128i k, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Folding four 128-bit lanes at a time, then into one lane, then to 64 bits, then a Barrett
// reduction to 32 bits, as in Intel's "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction". The constants are powers of x modulo the polynomial, bit-reflected:
// x^(4*128+32) and x^(4*128-32) fold 512 bits ahead, x^(128+32) and x^(128-32) fold 128
// bits, x^64 folds 64 to 32; then the reflected polynomial and its Barrett quotient.
// `crc` is the register as zlib keeps it inside (inverted); `size` is a multiple of 16, >= 64.
BX_FOLDING_TARGET quint32 foldBlocks(const unsigned char* buf, std::size_t size, quint32 crc)
{
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load(buf + 16);
    __m128i x3 = load(buf + 32);
    __m128i x4 = load(buf + 48);
    buf += 64;
    size -= 64;

    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    while (size >= 64) {
        x1 = fold(x1, k, load(buf));
        x2 = fold(x2, k, load(buf + 16));
        x3 = fold(x3, k, load(buf + 32));
        x4 = fold(x4, k, load(buf + 48));
        buf += 64;
        size -= 64;
    }

    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    while (size >= 16) {
        x1 = fold(x1, k, load(buf));
        buf += 16;
        size -= 16;
    }

    // 128 bits to 64.
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00);
    x1 = _mm_xor_si128(x1, x);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
    x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x00);
    x1 = _mm_xor_si128(x1, x);
    return quint32(_mm_extract_epi32(x1, 1));
}

bool canFold()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#endif

} // namespace

bool crc32Folds()
{
#ifdef BX_CRC32_FOLDING
    return canFold();
#else
    return false;
#endif
}

quint32 crc32Of(quint32 crc, const void* data, std::size_t size)
{
    auto bytes = static_cast<const unsigned char*>(data);
#ifdef BX_CRC32_FOLDING
    // Below a few hundred bytes zlib's tables are as fast.
    if (size >= 256 && canFold()) {
        const std::size_t blocks = size & ~std::size_t(15);
        crc = ~foldBlocks(bytes, blocks, ~crc);
        bytes += blocks;
        size -= blocks;
    }
#endif
    return zlibCrc(crc, bytes, size);
}

} // namespace bx
