/*
 * Keeps the span from the first to the last byte outside `blanks`.
 */
#include "core/trim.h"

std::string trim(const std::string& text, const char* blanks)
{
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}
