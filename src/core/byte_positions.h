#pragma once

#include <cstddef>
#include <cstdint>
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
    // when there is none. `limit` may not exceed the scanned text's size.
    std::size_t next(std::size_t set, std::size_t from, std::size_t limit) const
    {
        std::size_t word = from >> 6;
        if (from >= limit)
            return limit;
        const std::uint64_t* bits = m_bits.data() + set * m_words;
        std::uint64_t pending = bits[word] & (~std::uint64_t{0} << (from & 63));
        while (pending == 0) {
            if (++word >= m_words || (word << 6) >= limit)
                return limit;
            pending = bits[word];
        }
        const std::size_t at = (word << 6) + static_cast<std::size_t>(__builtin_ctzll(pending));
        return at < limit ? at : limit;
    }

private:
    std::size_t m_words = 0;
    std::vector<std::uint64_t> m_bits;
};
