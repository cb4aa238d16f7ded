#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Small readings of one line of the client's output, shared by the readers of
// its safety stops, quota and failed items.
namespace line_text {

inline bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Without blanks, tabs and a carriage return at either end.
inline std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A count or size written in digits alone (blanks around it allowed);
// nullopt for anything else, and for numbers too large to be real.
inline std::optional<std::int64_t> whole_number(std::string_view text)
{
    text = trim(text);
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t n = 0;
    for (char c : text)
        n = n * 10 + (c - '0');
    return n;
}

// Calls each(line) for every line of `output`, trimmed.
template <typename Each>
void for_each_line(std::string_view output, Each&& each)
{
    while (!output.empty()) {
        const auto end = output.find('\n');
        each(trim(output.substr(0, end)));
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    }
}

}  // namespace line_text
