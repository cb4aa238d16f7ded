/*
 * Turns the sign-in messages into single lines of text and back. A message is a fixed first word
 * followed by tab-separated fields: line_of escapes and joins them, fields_of cuts a line at its
 * tabs. The parsers check the field count and the first word before they undo the escapes, and
 * return nullopt for a line that does not fit.
 */
#include "core/sign_in_conversation.h"

#include <glib.h>

#include <memory>
#include <vector>

namespace sign_in_conversation {

namespace {

constexpr char request_word[] = "exchange";
constexpr char exchanging_word[] = "exchanging";
constexpr char saved_word[] = "token-saved";
constexpr char failed_word[] = "exchange-failed";

// Fields are separated by tabs; every control byte (tab and newline among
// them), backslash and byte above ASCII is written as a C escape, so a field
// of any content keeps the whole message on one line.
std::string escape(const std::string& value)
{
    std::unique_ptr<char, decltype(&g_free)> escaped(g_strescape(value.c_str(), nullptr), g_free);
    return escaped.get();
}

std::string unescape(const std::string& value)
{
    // Undone only after the line is cut at its tabs: an escaped tab in a value would otherwise
    // count as a separator.
    std::unique_ptr<char, decltype(&g_free)> plain(g_strcompress(value.c_str()), g_free);
    return plain.get();
}

std::vector<std::string> fields_of(std::string line)
{
    // Only one newline is taken off. An empty line still gives one empty field, so fields[0]
    // exists for the parsers.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::vector<std::string> fields;
    std::size_t begin = 0;
    while (true) {
        const std::size_t tab = line.find('\t', begin);
        fields.push_back(line.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
        if (tab == std::string::npos)
            return fields;
        begin = tab + 1;
    }
}

std::string line_of(const std::vector<std::string>& fields)
{
    // The first field is one of the fixed words and goes out unescaped; the list must not be
    // empty.
    std::string line = fields.front();
    for (std::size_t i = 1; i < fields.size(); ++i)
        line += '\t' + escape(fields[i]);
    return line + '\n';
}

}  // namespace

std::string request_line(const ExchangeRequest& request)
{
    std::vector<std::string> fields{request_word, request.code_verifier, request.client_id, request.redirect_uri};
    // Left out rather than sent empty, because parse_request refuses a fifth field that is empty.
    if (!request.config_dir.empty())
        fields.push_back(request.config_dir);
    return line_of(fields);
}

std::optional<ExchangeRequest> parse_request(const std::string& line)
{
    const auto fields = fields_of(line);
    if ((fields.size() != 4 && fields.size() != 5) || fields[0] != request_word)
        return std::nullopt;
    // The values follow the order in which ExchangeRequest declares its members.
    ExchangeRequest request{unescape(fields[1]), unescape(fields[2]), unescape(fields[3]),
                            fields.size() == 5 ? unescape(fields[4]) : std::string()};
    if (request.code_verifier.empty() || request.client_id.empty() || request.redirect_uri.empty())
        return std::nullopt;
    // Only an absolute directory: the program's working directory is no place the owner meant.
    if (fields.size() == 5 && (request.config_dir.empty() || request.config_dir[0] != '/'))
        return std::nullopt;
    return request;
}

std::string answer_line(const Answer& answer)
{
    switch (answer.kind) {
    case Answer::Kind::exchanging:
        return line_of({exchanging_word, answer.text});
    case Answer::Kind::token_saved:
        return line_of({saved_word});
    case Answer::Kind::exchange_failed:
        return line_of({failed_word, answer.text});
    }
    // Reached only by a kind outside the enumeration; the empty string has no newline and parses
    // as no answer.
    return {};
}

std::optional<Answer> parse_answer(const std::string& line)
{
    const auto fields = fields_of(line);
    if (fields.size() == 2 && fields[0] == exchanging_word)
        return Answer{Answer::Kind::exchanging, unescape(fields[1])};
    if (fields.size() == 1 && fields[0] == saved_word)
        return Answer{Answer::Kind::token_saved, {}};
    if (fields.size() == 2 && fields[0] == failed_word)
        return Answer{Answer::Kind::exchange_failed, unescape(fields[1])};
    return std::nullopt;
}

}  // namespace sign_in_conversation
