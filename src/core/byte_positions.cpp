/*
 * Turns a text into one bitmap per byte set, a bit for each position, which the look-ups in the
 * header then walk. scan() checks the sets, lays out the words and hands the whole 64-byte blocks
 * to the scanner that best_scan_blocks() picks; a shorter remainder goes through the same scanner
 * from a padded copy. The SSE2, AVX2 and plain scanners are interchangeable: bit i of a block's
 * word stands for byte i of that block. They write just the words of the blocks they are given, so
 * scan() itself sets the zero word that closes each set.
 */
#include "core/byte_positions.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define NIMBREL_HAVE_AVX2_SCAN 1
#endif

namespace {

// With a count of 1, bytes[1] is left uninitialised and must not be compared.
struct ByteSet {
    char bytes[BytePositions::kMaxBytesPerSet];
    std::size_t count;
};

#if defined(__SSE2__)
// Each 16 bytes are loaded once and compared with every wanted byte.
void scan_blocks(const char* text, std::size_t blocks, const ByteSet* sets, std::size_t set_count,
                 std::size_t stride, std::uint64_t* bits)
{
    __m128i first[BytePositions::kMaxSets];
    __m128i second[BytePositions::kMaxSets];
    for (std::size_t s = 0; s < set_count; ++s) {
        first[s] = _mm_set1_epi8(sets[s].bytes[0]);
        // A one-byte set needs no second comparison.
        second[s] = _mm_set1_epi8(sets[s].bytes[sets[s].count - 1]);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        const char* at = text + 64 * block;
        __m128i parts[4];
        for (int part = 0; part < 4; ++part)
            parts[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
        for (std::size_t s = 0; s < set_count; ++s) {
            std::uint64_t word = 0;
            for (int part = 0; part < 4; ++part) {
                __m128i hits = _mm_cmpeq_epi8(parts[part], first[s]);
                if (sets[s].count > 1)
                    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(parts[part], second[s]));
                // The mask has one bit per byte of its 16-byte part, so the shift puts it at its
                // place in the block: a hit on byte 37 is bit 5 of part 2, and 5 + 32 = 37.
                word |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * part);
            }
            bits[s * stride + block] = word;
        }
    }
}
#else
// Without SSE2, bytes are compared one by one, with bit 0 for the first byte of the block as in
// the vector scans.
void scan_blocks(const char* text, std::size_t blocks, const ByteSet* sets, std::size_t set_count,
                 std::size_t stride, std::uint64_t* bits)
{
    for (std::size_t block = 0; block < blocks; ++block)
        for (std::size_t s = 0; s < set_count; ++s) {
            std::uint64_t word = 0;
            for (int i = 0; i < 64; ++i)
                for (std::size_t b = 0; b < sets[s].count; ++b)
                    if (text[64 * block + i] == sets[s].bytes[b])
                        word |= std::uint64_t{1} << i;
            bits[s * stride + block] = word;
        }
}
#endif


#if defined(NIMBREL_HAVE_AVX2_SCAN)
// The same scan 32 bytes at a time, for processors that have AVX2: the scan
// is a fair part of reading a piece, and this halves its instructions. One
// copy per number of sets keeps every set's bytes in registers.
template <std::size_t SetCount>
__attribute__((target("avx2"))) void scan_blocks_avx2_for(const char* text, std::size_t blocks, const ByteSet* sets,
                                                          std::size_t stride, std::uint64_t* bits)
{
    // A one-byte set is compared twice with its byte: no test in the loop.
    __m256i first[SetCount];
    __m256i second[SetCount];
    for (std::size_t s = 0; s < SetCount; ++s) {
        first[s] = _mm256_set1_epi8(sets[s].bytes[0]);
        second[s] = _mm256_set1_epi8(sets[s].bytes[sets[s].count - 1]);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        const char* at = text + 64 * block;
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
        for (std::size_t s = 0; s < SetCount; ++s) {
            const __m256i low_hits =
                _mm256_or_si256(_mm256_cmpeq_epi8(low, first[s]), _mm256_cmpeq_epi8(low, second[s]));
            const __m256i high_hits =
                _mm256_or_si256(_mm256_cmpeq_epi8(high, first[s]), _mm256_cmpeq_epi8(high, second[s]));
            // The mask is an int, negative when the last of its 32 bytes matches; without the step
            // through unsigned, widening would fill the upper half with ones.
            bits[s * stride + block] = static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(low_hits))) |
                                       static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high_hits)))
                                           << 32;
        }
    }
}

// Turns the run-time set_count into a template argument. The fold stops at the first match: for
// three sets, Counts = 2 matches and the copy for 3 runs. With no sets nothing matches and nothing
// is written.
template <std::size_t... Counts>
void scan_blocks_avx2_dispatch(const char* text, std::size_t blocks, const ByteSet* sets, std::size_t set_count,
                               std::size_t stride, std::uint64_t* bits, std::index_sequence<Counts...>)
{
    (void)((set_count == Counts + 1 && (scan_blocks_avx2_for<Counts + 1>(text, blocks, sets, stride, bits), true)) ||
           ...);
}

void scan_blocks_avx2(const char* text, std::size_t blocks, const ByteSet* sets, std::size_t set_count,
                      std::size_t stride, std::uint64_t* bits)
{
    scan_blocks_avx2_dispatch(text, blocks, sets, set_count, stride, bits,
                              std::make_index_sequence<BytePositions::kMaxSets>());
}

using ScanBlocks = void (*)(const char*, std::size_t, const ByteSet*, std::size_t, std::size_t, std::uint64_t*);

// Asks the processor once, at the first call. Only the AVX2 template is compiled for that
// instruction set, so it must not be reached on a processor without it.
ScanBlocks best_scan_blocks()
{
    static const ScanBlocks chosen = __builtin_cpu_supports("avx2") ? scan_blocks_avx2 : scan_blocks;
    return chosen;
}
#else
auto best_scan_blocks() { return scan_blocks; }
#endif

}  // namespace

void BytePositions::scan(std::string_view text, std::initializer_list<std::string_view> sets)
{
    if (sets.size() > kMaxSets)
        throw std::invalid_argument("too many byte sets");
    ByteSet wanted[kMaxSets];
    std::size_t set_count = 0;
    for (std::string_view set : sets) {
        // With at most two bytes, front and back are the whole set. The emptiness test must come
        // first, since front() needs a byte.
        if (set.empty() || set.size() > kMaxBytesPerSet || set.front() == '\0' || set.back() == '\0')
            throw std::invalid_argument("a byte set holds one or two bytes other than NUL");
        std::copy(set.begin(), set.end(), wanted[set_count].bytes);
        wanted[set_count++].count = set.size();
    }

    // For 100 bytes and two sets: 2 words, stride 3, 6 words in all; set 1 starts at word 3 and
    // its zero word is word 5.
    m_words = (text.size() + 63) / 64;
    m_stride = m_words + 1;
    m_bits.resize(m_stride * set_count);
    const std::size_t whole = text.size() / 64;
    const auto scan_blocks_here = best_scan_blocks();
    scan_blocks_here(text.data(), whole, wanted, set_count, m_stride, m_bits.data());
    // The scanners read 64 bytes per block, so scanning a shorter tail in place would run past the
    // text.
    if (whole < m_words) {
        // The last block is read from a copy padded with NULs, which no set holds.
        char last[64] = {};
        std::memcpy(last, text.data() + 64 * whole, text.size() - 64 * whole);
        scan_blocks_here(last, 1, wanted, set_count, m_stride, m_bits.data() + whole);
    }
    // resize() keeps words of an earlier scan, so this one must be cleared each time: next_in()
    // may read into it, and old bits there would show up as hits.
    for (std::size_t s = 0; s < set_count; ++s)
        m_bits[s * m_stride + m_words] = 0;
}
