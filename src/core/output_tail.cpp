#include "core/output_tail.h"

#include <algorithm>

namespace {

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

OutputTail::OutputTail(std::size_t limit) : m_limit(std::max<std::size_t>(limit, 1)) {}

void OutputTail::append(const std::string& chunk)
{
    m_buffer += chunk;
    // Trimming only once the buffer holds twice the limit moves every byte at
    // most once, however small the chunks are.
    if (m_buffer.size() > 2 * m_limit)
        m_buffer.erase(0, start_of_tail());
}

std::string OutputTail::text() const { return m_buffer.substr(start_of_tail()); }

std::size_t OutputTail::start_of_tail() const
{
    if (m_buffer.size() <= m_limit)
        return 0;
    std::size_t start = m_buffer.size() - m_limit;
    // A character split at the front would make the whole text invalid UTF-8
    // for whoever shows it; at most three bytes are dropped for it.
    for (int step = 0; step < 3 && start < m_buffer.size() && is_utf8_continuation(m_buffer[start]); ++step)
        ++start;
    return start;
}

std::string last_lines_for_display(const std::string& text, std::size_t max_lines, std::size_t max_bytes)
{
    // A trailing newline ends the last line; it does not start another.
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n')
        --end;
    std::size_t start = end;
    std::size_t lines = 0;
    while (start > 0 && lines < max_lines) {
        std::size_t newline = text.rfind('\n', start - 1);
        std::size_t line_start = newline == std::string::npos ? 0 : newline + 1;
        if (text.size() - line_start > max_bytes)
            break;
        start = newline == std::string::npos ? 0 : newline;
        ++lines;
    }
    if (lines == 0 && start > 0) {
        // One overlong last line: its end, from a character boundary.
        start = text.size() > max_bytes ? text.size() - max_bytes : 0;
        while (start < text.size() && is_utf8_continuation(text[start]))
            ++start;
    } else if (start > 0) {
        ++start;  // past the newline that ends the line before
    }
    if (start == 0)
        return text;
    return "...\n" + text.substr(start);
}
