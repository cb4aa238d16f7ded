#include "core/login_output.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace login {

namespace {

constexpr char white_space[] = " \t\n\r";
constexpr char authorize_marker[] = "authorize?";
constexpr char after_url_sentence[] = "After completing";
constexpr char code_challenge_key[] = "code_challenge=";
constexpr std::array<const char*, 2> reauth_phrases = {"issue a --reauth", "AADSTS70000"};
constexpr std::array<const char*, 3> token_keys = {"\"access_token\"", "\"id_token\"", "\"refresh_token\""};
constexpr char json_space[] = " \t\n\r";
// Query and form parameters whose value is a secret: the authorization code
// of a redirect, PKCE's verifier, tokens in a form body.
constexpr std::array<const char*, 6> secret_params = {"code",     "code_verifier", "access_token",
                                                      "id_token", "refresh_token", "client_secret"};
// What may come just before a parameter's name: the start of a query or of a
// form field, or the start of a word when a body is printed on its own.
constexpr char param_openers[] = "?&;\"' \t\n\r(";
// What ends a parameter's value in a URL, a form body or a printed line.
constexpr char param_enders[] = "&#\"' \t\n\r<>)";
constexpr char bearer_word[] = "bearer ";
// The characters of the tokens and codes the identity platform issues:
// base64 and base64url, the dots between a JWT's parts, and the "!*$" of the
// consumer service's refresh tokens.
constexpr char token_punctuation[] = "-._~+/=!*$";
// A bare word shorter than this is a name or a number, not a credential.
constexpr std::size_t min_token_length = 32;
constexpr std::size_t min_bearer_length = 16;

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

enum class CharClass { Upper, Lower, Digit, Other };

CharClass char_class(char c)
{
    if (c >= 'A' && c <= 'Z')
        return CharClass::Upper;
    if (c >= 'a' && c <= 'z')
        return CharClass::Lower;
    if (c >= '0' && c <= '9')
        return CharClass::Digit;
    return CharClass::Other;
}

bool is_token_char(char c)
{
    return char_class(c) != CharClass::Other ||
           std::char_traits<char>::find(token_punctuation, sizeof token_punctuation - 1, c) != nullptr;
}

// Whether `word` looks like a credential rather than a name: long, mixing
// capitals, small letters and digits, and switching between them as random
// text does (about two changes in three characters), where a person's
// "Quarterly_Report_2024_v2.xlsx" switches a few times per word. GUIDs and
// hashes (no capitals, or no small letters) stay: they are the trace and
// item identifiers that help to read a failure, not secrets.
bool looks_like_token(std::string_view word)
{
    if (word.size() < min_token_length)
        return false;
    bool seen[3] = {false, false, false};
    CharClass previous = CharClass::Other;
    std::size_t alphanumerics = 0, changes = 0;
    for (char c : word) {
        CharClass kind = char_class(c);
        if (kind == CharClass::Other)
            continue;
        seen[static_cast<int>(kind)] = true;
        if (previous != CharClass::Other && kind != previous)
            ++changes;
        previous = kind;
        ++alphanumerics;
    }
    return seen[0] && seen[1] && seen[2] && changes * 3 >= alphanumerics;
}

bool opens_param(const std::string& text, std::size_t at)
{
    return at == 0 || std::char_traits<char>::find(param_openers, sizeof param_openers - 1, text[at - 1]) != nullptr;
}

// Replaces the values of the secret parameters ("code=...") in `text`. An
// all-digit code is an error number ("error?code=70000"), kept.
void redact_params(std::string& text)
{
    for (const char* name : secret_params) {
        const std::string key = std::string(name) + "=";
        std::size_t found = 0;
        while ((found = text.find(key, found)) != std::string::npos) {
            const std::size_t value = found + key.size();
            std::size_t end = std::min(text.find_first_of(param_enders, value), text.size());
            const std::string_view current(text.data() + value, end - value);
            const bool number = current.find_first_not_of("0123456789") == std::string_view::npos;
            if (opens_param(text, found) && !current.empty() && current != redacted_placeholder &&
                !(key == "code=" && number)) {
                text.replace(value, end - value, redacted_placeholder);
                end = value + std::char_traits<char>::length(redacted_placeholder);
            }
            found = end;
        }
    }
}

// Replaces what follows "Bearer " (any case) in an Authorization header.
void redact_bearer(std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    std::size_t removed = 0;  // how much shorter `text` is than `lower` so far
    std::size_t found = 0;
    while ((found = lower.find(bearer_word, found)) != std::string::npos) {
        const std::size_t value = found + std::char_traits<char>::length(bearer_word);
        std::size_t end = value;
        while (end < lower.size() && is_token_char(lower[end]))
            ++end;
        if (end - value >= min_bearer_length) {
            text.replace(value - removed, end - value, redacted_placeholder);
            removed += end - value - std::char_traits<char>::length(redacted_placeholder);
        }
        found = end;
    }
}

// `text` with every bare word that looks like a token replaced.
std::string redact_bare_tokens(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_token_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_token_char(text[end]))
            ++end;
        const std::string_view word(text.data() + i, end - i);
        if (looks_like_token(word))
            out += redacted_placeholder;
        else
            out += word;
        i = end;
    }
    return out;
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
    redact_params(text);
    redact_bearer(text);
    return redact_bare_tokens(text);
}

}  // namespace login
