#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

// Where a few chosen bytes occur in a text, found in one pass over it and then
// handed out in order. Looking up the next one costs a few instructions, where
// a search call per line costs far more for the short lines a client prints.
class BytePositions {
public:
    static constexpr std::size_t kMaxSets = 6;
    static constexpr std::size_t kMaxBytesPerSet = 2;

    // Finds every position of `text` holding a byte of each set (each of one
    // or two bytes, never NUL). Positions of set i are asked for as set i.
    void scan(std::string_view text, std::initializer_list<std::string_view> sets);

    // The first position in [from, limit) holding a byte of `set`, or `limit`
    // when there is none; from <= limit <= the scanned text's size. Mostly
    // the answer lies within 120 positions of `from`, and that costs a few
    // instructions.
    std::size_t next(std::size_t set, std::size_t from, std::size_t limit) const
    {
        return next_in(words(set), from, limit);
    }

    // The same in the bits of one set, as words() gives them.
    static std::size_t next_in(const std::uint64_t* bits, std::size_t from, std::size_t limit)
    {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The 57 or more positions from `from` on, read in one unaligned
        // load: the answer mostly lies among them, wherever the word ends.
        // The zero word after each set's own makes this read safe at the end.
        std::uint64_t ahead = bits_at(bits, from) >> (from & 7);
        if (ahead == 0) {
            // The next 64, from the byte after those: most texts' lines are
            // read by then.
            const std::size_t second = (from | 7) + 57;
            if (second >= limit)
                return limit;
            ahead = bits_at(bits, second);
            if (ahead == 0)
                return second + 64 >= limit ? limit : next_in_later_words(bits, (second >> 6), limit);
            from = second;
        }
#else
        const std::uint64_t ahead = bits[from >> 6] >> (from & 63);
        if (ahead == 0)
            return next_in_later_words(bits, from >> 6, limit);
#endif
        const std::size_t at = from + static_cast<std::size_t>(__builtin_ctzll(ahead));
        return at < limit ? at : limit;
    }

    // The bits of one set, 64 positions a word, and how many words there are:
    // for look-ups through next_in() that keep the set's address at hand.
    const std::uint64_t* words(std::size_t set) const { return m_bits.data() + set * m_stride; }
    std::size_t word_count() const { return m_words; }

private:
    // The 64 bits from the byte that holds position `at`'s bit on.
    static std::uint64_t bits_at(const std::uint64_t* bits, std::size_t at)
    {
        std::uint64_t window;
        std::memcpy(&window, reinterpret_cast<const unsigned char*>(bits) + (at >> 3), sizeof window);
        return window;
    }

    static std::size_t next_in_later_words(const std::uint64_t* bits, std::size_t word, std::size_t limit)
    {
        while ((++word << 6) < limit)
            if (bits[word] != 0)
                return std::min((word << 6) + static_cast<std::size_t>(__builtin_ctzll(bits[word])), limit);
        return limit;
    }

    // Words of 64 positions in the text, and per set those plus one zero word.
    std::size_t m_words = 0;
    std::size_t m_stride = 0;
    std::vector<std::uint64_t> m_bits;
};
