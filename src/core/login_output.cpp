#include "core/login_output.h"

#include <algorithm>
#include <array>

namespace login {

namespace {

constexpr char white_space[] = " \t\n\r";
constexpr char authorize_marker[] = "authorize?";
constexpr char after_url_sentence[] = "After completing";
constexpr char code_challenge_key[] = "code_challenge=";
constexpr std::array<const char*, 2> reauth_phrases = {"issue a --reauth", "AADSTS70000"};
constexpr std::array<const char*, 3> token_keys = {"\"access_token\"", "\"id_token\"", "\"refresh_token\""};
constexpr char json_space[] = " \t\n\r";

// Where the URL starting at `begin` ends, if the client has printed its end yet.
std::optional<std::size_t> url_end(const std::string& output, std::size_t begin)
{
    std::size_t end = std::min(output.find_first_of(white_space, begin), output.find(after_url_sentence, begin));
    if (end == std::string::npos)
        return std::nullopt;
    return end;
}

// Position just after the closing quote of the JSON string opening at `quote`.
std::size_t end_of_json_string(const std::string& text, std::size_t quote)
{
    for (std::size_t i = quote + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return std::string::npos;
}

}  // namespace

std::string token_endpoint() { return std::string(base_url) + "/common/oauth2/v2.0/token"; }

std::string redirect_prefix() { return std::string(base_url) + "/common/oauth2/nativeclient"; }

std::optional<std::string> find_authorize_url(const std::string& output)
{
    std::size_t search_from = 0;
    while (true) {
        std::size_t begin = output.find(base_url, search_from);
        if (begin == std::string::npos)
            return std::nullopt;
        std::size_t space = output.find_first_of(white_space, begin);
        std::size_t marker = output.find(authorize_marker, begin);
        if (marker != std::string::npos && (space == std::string::npos || marker < space)) {
            auto end = url_end(output, begin);
            if (!end)
                return std::nullopt;
            return output.substr(begin, *end - begin);
        }
        if (space == std::string::npos)
            return std::nullopt;
        search_from = space + 1;
    }
}

bool has_code_challenge(const std::string& url) { return url.find(code_challenge_key) != std::string::npos; }

std::string with_code_challenge(const std::string& url, const std::string& challenge)
{
    return url + "&" + code_challenge_key + challenge + "&code_challenge_method=S256";
}

std::string extract_url_param(const std::string& url, const std::string& name)
{
    const std::string key = name + "=";
    std::size_t query = url.find('?');
    if (query == std::string::npos)
        return {};
    std::size_t start = query + 1;
    while (start < url.size()) {
        std::size_t amp = url.find('&', start);
        std::size_t length = (amp == std::string::npos ? url.size() : amp) - start;
        if (length > key.size() && url.compare(start, key.size(), key) == 0)
            return url.substr(start + key.size(), length - key.size());
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return {};
}

bool asks_for_reauth(const std::string& output)
{
    return std::any_of(reauth_phrases.begin(), reauth_phrases.end(),
                       [&](const char* phrase) { return output.find(phrase) != std::string::npos; });
}

bool is_redirect(const std::string& uri)
{
    return uri.rfind(redirect_prefix(), 0) == 0 &&
           (uri.find("code=") != std::string::npos || uri.find("error=") != std::string::npos);
}

std::string trim(const std::string& uri)
{
    std::size_t first = uri.find_first_not_of(white_space);
    if (first == std::string::npos)
        return {};
    std::size_t last = uri.find_last_not_of(white_space);
    return uri.substr(first, last - first + 1);
}

std::string without_query(const std::string& uri) { return uri.substr(0, uri.find('?')); }

std::string redact_tokens(const std::string& response)
{
    std::string text = response;
    for (const char* key : token_keys) {
        std::size_t search_from = 0;
        std::size_t found;
        while ((found = text.find(key, search_from)) != std::string::npos) {
            search_from = found + std::char_traits<char>::length(key);
            std::size_t colon = text.find_first_not_of(json_space, search_from);
            if (colon == std::string::npos || text[colon] != ':')
                continue;
            std::size_t quote = text.find_first_not_of(json_space, colon + 1);
            if (quote == std::string::npos || text[quote] != '"')
                continue;
            std::size_t close = end_of_json_string(text, quote);
            if (close == std::string::npos) {
                text.replace(quote + 1, std::string::npos, redacted_placeholder);
                break;
            }
            text.replace(quote + 1, close - quote - 1, redacted_placeholder);
            search_from = quote + 1 + std::char_traits<char>::length(redacted_placeholder) + 1;
        }
    }
    return text;
}

}  // namespace login
