#include "core/byte_positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Every position of `text` holding a byte of `set`, the slow way.
std::vector<std::size_t> naive_positions(const std::string& text, std::string_view set)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (set.find(text[i]) != std::string_view::npos)
            found.push_back(i);
    return found;
}

std::vector<std::size_t> walked_positions(const BytePositions& positions, std::size_t set, std::size_t size)
{
    std::vector<std::size_t> found;
    for (std::size_t at = positions.next(set, 0, size); at < size; at = positions.next(set, at + 1, size))
        found.push_back(at);
    return found;
}

// Texts of sizes around the 64-byte blocks the scan works in, with the wanted
// bytes dense enough to fall on block edges and in the padded last block.
TEST(BytePositions, FindsWhatAByteByByteSearchFinds)
{
    std::mt19937 random(7);
    const std::string alphabet = "ab:\nSN /\xe2\x80\x94";
    for (std::size_t size : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4096u, 4097u}) {
        std::string text(size, ' ');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        BytePositions positions;
        positions.scan(text, {"\n", ":", "SN", "\x94"});
        const std::vector<std::string_view> sets = {"\n", ":", "SN", "\x94"};
        for (std::size_t set = 0; set < sets.size(); ++set)
            EXPECT_EQ(walked_positions(positions, set, text.size()), naive_positions(text, sets[set]))
                << "size " << size << ", set " << set;
    }
}

// Positions far apart: a search from any place, with any limit, finds the
// next one however many words lie between.
TEST(BytePositions, FindsTheNextPositionAcrossLongGaps)
{
    std::string text(700, 'x');
    const std::vector<std::size_t> marks = {0, 57, 121, 122, 250, 450, 699};
    for (std::size_t at : marks)
        text[at] = ':';
    BytePositions positions;
    positions.scan(text, {":"});
    for (std::size_t from = 0; from <= text.size(); ++from)
        for (std::size_t limit :
             {from, from + 1, from + 56, from + 57, from + 64, from + 121, from + 122, text.size()}) {
            limit = std::min(limit, text.size());
            std::size_t expected = limit;
            for (std::size_t at : marks)
                if (at >= from && at < limit) {
                    expected = at;
                    break;
                }
            ASSERT_EQ(positions.next(0, from, limit), expected) << from << ".." << limit;
        }
}

TEST(BytePositions, StopsAtTheLimitAsked)
{
    std::string text(200, 'x');
    text[10] = text[70] = text[150] = ':';
    BytePositions positions;
    positions.scan(text, {":"});
    struct Case {
        std::size_t from, limit, expected;
    };
    const Case cases[] = {
        {0, 200, 10}, {10, 200, 10}, {11, 200, 70},  {11, 70, 70},   {11, 71, 70},
        {71, 150, 150}, {151, 200, 200}, {0, 10, 10}, {100, 100, 100}, {199, 200, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(positions.next(0, c.from, c.limit), c.expected) << c.from << ".." << c.limit;
}

// Texts that end on a block's edge: a search from the very end, or one that
// runs out of hits in the last block, stops at the limit.
TEST(BytePositions, StopsAtTheEndOfTextsOfWholeBlocks)
{
    for (std::size_t size : {64u, 128u}) {
        std::string text(size, 'x');
        text[size - 1] = ':';
        BytePositions positions;
        positions.scan(text, {":"});
        EXPECT_EQ(positions.next(0, size, size), size);
        EXPECT_EQ(positions.next(0, size - 1, size), size - 1);
        EXPECT_EQ(positions.next(0, 0, size - 1), size - 1);
        EXPECT_EQ(positions.next(0, 0, size), size - 1);
    }
}

// The words handed out for a walk hold the same positions as next() finds.
TEST(BytePositions, WordsHoldEveryPosition)
{
    std::string text(300, 'a');
    for (std::size_t at : {0u, 63u, 64u, 127u, 200u, 299u})
        text[at] = '\n';
    BytePositions positions;
    positions.scan(text, {"b", "\n"});
    std::vector<std::size_t> walked;
    const std::uint64_t* words = positions.words(1);
    for (std::size_t word = 0; word < positions.word_count(); ++word)
        for (std::uint64_t bits = words[word]; bits != 0; bits &= bits - 1)
            walked.push_back(64 * word + static_cast<std::size_t>(__builtin_ctzll(bits)));
    EXPECT_EQ(walked, naive_positions(text, "\n"));
    EXPECT_EQ(positions.word_count(), 5u);
}

TEST(BytePositions, RefusesSetsItCannotScanFor)
{
    BytePositions positions;
    EXPECT_THROW(positions.scan("text", {""}), std::invalid_argument);
    EXPECT_THROW(positions.scan("text", {"abc"}), std::invalid_argument);
    EXPECT_THROW(positions.scan("text", {std::string_view("\0", 1)}), std::invalid_argument);
    EXPECT_THROW(positions.scan("text", {"a", "b", "c", "d", "e", "f", "g"}), std::invalid_argument);
}

// A rescan of a shorter text forgets the longer one.
TEST(BytePositions, ARescanReplacesTheLastOne)
{
    BytePositions positions;
    positions.scan(std::string(300, ':'), {":"});
    positions.scan("ab:cd", {":"});
    EXPECT_EQ(positions.next(0, 0, 5), 2u);
    EXPECT_EQ(positions.next(0, 3, 5), 5u);
}

}  // namespace
