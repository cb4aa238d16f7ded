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
