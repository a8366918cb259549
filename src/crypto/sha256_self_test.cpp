/*
 * Checks the installed SHA-256 functions against fixed results. `SelfTest` reads the global
 * pointers at the time of the call, so it covers the current choice and not the backends that were
 * passed over. The transform and the double hashes share one text of eight blocks: the transform
 * is compared by its state words, the double hashes by their output bytes.
 */
#include "crypto/endian.h"
#include "crypto/sha256.h"
#include "crypto/sha256_backends.h"
#include "crypto/sha256_rounds.h"

namespace sha256 {
namespace {

// The widest double hash takes eight blocks in one call, so the text must have at least that many.
constexpr size_t BLOCK_COUNT{8};

/// The input starts after the dash, at an odd address, to catch code that assumes alignment.
alignas(16) constexpr unsigned char TEXT[]{"-"
                                           "Lorem ipsum dolor sit amet, nummus sine domino per orbem currit."
                                           " Quod semel in tabulis scriptum est nemo delet, et quod nemo pro"
                                           "bavit nemo credit. Singuli custodes rationes omnium servant, cat"
                                           "enam longissimam sequuntur, falsa reiciunt, vera vicinis tradunt"
                                           ". Labor testis est, tempus iudex, numerus lex. Clavem tuam cela,"
                                           " nam qui clavem tenet pecuniam tenet, et qui eam perdit frustra "
                                           "queritur. Festina lente, bis numera, semel solve; gutta cavat la"
                                           "pidem non vi sed saepe cadendo, et finis coronat opus omnium bo."};
// One byte for the dash, 8 * 64 = 512 for the text and one for the terminating zero make 514.
static_assert(sizeof(TEXT) == 1 + BLOCK_COUNT * CSHA256::BLOCK_SIZE + 1);
constexpr const unsigned char* INPUT{TEXT + 1};

/// Row i is the state after the first i blocks.
constexpr State<uint32_t> EXPECTED_STATES[BLOCK_COUNT + 1]{
    {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
    {0xb6136843, 0x38886ab2, 0x56d5cc09, 0x35cbb563, 0x95993ae4, 0x22bd3257, 0xfca5f17f, 0xbd84831b},
    {0x701fc4f1, 0xa26b6ec9, 0xbc35ad66, 0xc0fb5f23, 0xa9d30fee, 0xfa961888, 0x6bbaf455, 0xdf2058e2},
    {0xdd6d7d59, 0x831c7d3a, 0xc7c12866, 0x304befc2, 0x28d8a57f, 0x0ad26a34, 0xa16824d7, 0x7caf090a},
    {0x9d623eda, 0xd68c28d4, 0xc1733d05, 0xf4ed4b27, 0xb5abea7f, 0xd0819a88, 0xc2fbb02d, 0xda44cfbe},
    {0x1474faf8, 0x3fd216b6, 0x0d176bdc, 0xbcb6762d, 0x5aa8f51d, 0x45b52c49, 0x01a25465, 0x34ff31fb},
    {0xae7d6b78, 0x20483877, 0x8e56de73, 0x51b21e9f, 0x694b6c27, 0x9c8344d5, 0xef3bc22a, 0x85512cb7},
    {0x46aacb5d, 0x205d0386, 0x4bea75e5, 0x266994c9, 0xc74d701e, 0xd5801a7f, 0x256aa29a, 0xe3bc7fff},
    {0xa00b7419, 0xd45a5d90, 0xe2ba1058, 0x8325f199, 0xebe5ed81, 0x4b31c84d, 0x4b599177, 0x6615ec07},
};

/// Row i is the double hash of block i.
constexpr State<uint32_t> EXPECTED_DOUBLE_HASHES[BLOCK_COUNT]{
    {0xf3158096, 0x670c6dfb, 0x013d2e16, 0x43ba2bd8, 0xf11b65c5, 0x548bac5f, 0x2239a5e0, 0xdcc090c3},
    {0x8b12a5d5, 0x63bcd5d1, 0x7e95c3b6, 0x93e8daf5, 0xee702911, 0x13447498, 0xf0678022, 0xb591b023},
    {0x3df035c9, 0x516a94e0, 0x4214c4c8, 0x51212afd, 0x59c315fb, 0xac308c99, 0xfbe9f863, 0x6c289c47},
    {0x85c3b35a, 0xb13b25a0, 0x8542ae7b, 0x760379a3, 0xc666e641, 0x103d4ee8, 0x898bef81, 0x5ec07f24},
    {0x4784a088, 0x6ecf9605, 0xe0a399d5, 0xd43c65d0, 0x60c96936, 0x95d0b070, 0x9760fd30, 0x0aabf022},
    {0xb41755e2, 0x92a968c6, 0x487ab950, 0x60b650b3, 0x74374219, 0x9bb57133, 0x7e463b4d, 0xd6d8413a},
    {0x746153ef, 0x41ebaec8, 0x1a50d235, 0x28cf34e1, 0x96700a76, 0xf9c5c8bf, 0x46a25edd, 0xe05cc6ab},
    {0x088048dc, 0x37076e8b, 0xeb4281b8, 0xa02049a9, 0x1c37d0fe, 0x1c31072d, 0x62f9fa53, 0xa6b03246},
};

bool TransformWorks()
{
    // Each count starts again from the initial state and goes through in one call, which exercises
    // the backend's own block loop. A count of 3 must give row 3, and a count of 0 must leave the
    // state as it was.
    for (size_t count = 0; count <= BLOCK_COUNT; ++count) {
        State<uint32_t> state{INITIAL_STATE};
        g_sha256_transform(state.data(), INPUT, count);
        if (state != EXPECTED_STATES[count]) return false;
    }
    return true;
}

bool WorksIfInstalled(DoubleHashFunction hash, size_t width)
{
    // A missing width is a valid choice, not a failure.
    if (!hash) return true;
    // Sized for the widest function, 8 * 32 = 256 bytes; a narrower one fills only the front.
    unsigned char output[BLOCK_COUNT * CSHA256::OUTPUT_SIZE]{};
    hash(output, INPUT);
    // Only the digests of the first `width` blocks are compared. Word 13, for example, is read at
    // byte 52 and must equal word 5 of digest 1.
    for (size_t word = 0; word < 8 * width; ++word) {
        if (ReadBE32(output + 4 * word) != EXPECTED_DOUBLE_HASHES[word / 8][word % 8]) return false;
    }
    return true;
}

} // namespace

bool SelfTest()
{
    // Each width must match its pointer: one too large would compare output that the function
    // never wrote, one too small would leave lanes unchecked.
    return TransformWorks() && WorksIfInstalled(g_sha256d64_1way, 1) && WorksIfInstalled(g_sha256d64_2way, 2) &&
           WorksIfInstalled(g_sha256d64_4way, 4) && WorksIfInstalled(g_sha256d64_8way, 8);
}

} // namespace sha256
