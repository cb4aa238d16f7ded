/*
 * Builds one shell word; empty text yields '', which still counts as an argument.
 */
#include "core/shell_quote.h"

std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}
