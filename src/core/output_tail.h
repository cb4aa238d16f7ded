#pragma once

#include <cstddef>
#include <string>

// The most recent output of a long-running child, bounded: a monitor run can
// print for months, but only its last words are ever judged or shown.
class OutputTail {
public:
    static constexpr std::size_t default_limit = 1024 * 1024;

    explicit OutputTail(std::size_t limit = default_limit);

    void append(const std::string& chunk);

    // The last `limit` bytes at most, cut so that no UTF-8 character is split
    // at the front.
    std::string text() const;

    // Bytes held right now; never more than about twice the limit.
    std::size_t held_bytes() const { return m_buffer.size(); }

private:
    std::size_t start_of_tail() const;

    std::size_t m_limit;
    std::string m_buffer;
};

// The end of `text` for a person to read: at most `max_lines` lines and about
// `max_bytes` bytes, cut at a line start (or a character start when one line
// alone is too long), with "...\n" in front when anything was left out.
std::string last_lines_for_display(const std::string& text, std::size_t max_lines, std::size_t max_bytes);
