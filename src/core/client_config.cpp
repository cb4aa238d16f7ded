/*
 * Reads and edits a configuration of "key = value" lines as plain text, so that comments and the
 * lines of other keys stay where they are. Readers and editors alike cut the text with
 * split_lines() and recognise a key through value_start(), so they agree on which lines count. The
 * string editors touch no file and return a TextEdit; their file versions hand them to
 * edit_text_file(), which resolves links, reads, edits, and replaces the file when the outcome is
 * Changed. skip_dir_pattern() and skip_dir_folder() translate a folder name to the pattern form
 * and back.
 */
#include "core/client_config.h"

#include <glib.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/trim.h"
#include "core/unique_fd.h"

namespace client_config {

namespace {

const char* const kBlanks = " \t";
const char* const kBlanksAndReturn = " \t\r";
constexpr char kListSeparator = '|';
constexpr mode_t kNewFileMode = 0600;
// The characters of a skip_dir pattern that the client hands to its regular
// expression as they are, and how a pattern writes one blank exactly.
const char* const kExpressionCharacters = "\\^$[]{}";
const char* const kEscapedBlank = "\\x20";

// One line with its own ending remembered, so that a file mixing "\n" and "\r\n" keeps each line's
// ending when it is joined again.
struct Line {
    std::string text;        // without the "\n", and without a final "\r"
    bool carriage_return = false;
};

// "a\r\nb" gives "a" with carriage_return set and "b" without. A final "\n" adds no empty line
// after it, and an empty text gives no lines at all.
std::vector<Line> split_lines(const std::string& text)
{
    std::vector<Line> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        Line line;
        line.text = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.carriage_return = true;
        }
        lines.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Ends the last line with "\n" too, even where the text given to split_lines() had none there. A
// caller that changed nothing therefore has to return its original text rather than this one.
std::string join_lines(const std::vector<Line>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line.text;
        if (line.carriage_return)
            text += '\r';
        text += '\n';
    }
    return text;
}

// The position just after the "=" of an active line of `key`, or npos.
std::string::size_type value_start(const std::string& line, const std::string& key)
{
    auto first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos || line[first] == '#' || line[first] == ';')
        return std::string::npos;
    // This matches a prefix only; the "=" required below is what keeps the key "skip_dir" from
    // matching a line of "skip_dir_other". For "  skip_dir = x" the key starts at 2, the "=" is at
    // 11 and the result is 12.
    if (line.compare(first, key.size(), key) != 0)
        return std::string::npos;
    auto after_key = line.find_first_not_of(kBlanks, first + key.size());
    if (after_key == std::string::npos || line[after_key] != '=')
        return std::string::npos;
    return after_key + 1;
}

// Splits the inside of `"…"` at "|" and at the `", "` between the items of a
// hand-written list.
std::vector<std::string> split_quoted_inner(const std::string& inner)
{
    // The inside a|b", "c gives a, b and c. An empty inside gives one empty piece, which
    // read_values() drops.
    std::vector<std::string> pieces;
    std::string current;
    for (std::string::size_type i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c == kListSeparator) {
            pieces.push_back(std::move(current));
            current.clear();
            continue;
        }
        // A quote separates items only when a comma and another quote follow, with blanks allowed
        // between them; any other quote stays part of the value.
        if (c == '"') {
            auto comma = inner.find_first_not_of(kBlanks, i + 1);
            if (comma != std::string::npos && inner[comma] == ',') {
                auto next = inner.find_first_not_of(kBlanks, comma + 1);
                if (next != std::string::npos && inner[next] == '"') {
                    pieces.push_back(std::move(current));
                    current.clear();
                    // Moves to the opening quote of the next item; the loop's own step then passes
                    // it.
                    i = next;
                    continue;
                }
            }
        }
        current += c;
    }
    pieces.push_back(std::move(current));
    return pieces;
}

// Takes what lies between the first and last quote, dropping anything outside them. With a single
// quote or none there is no such pair, so the ends are trimmed instead.
std::string unquote_piece(const std::string& piece)
{
    auto first = piece.find('"');
    auto last = piece.rfind('"');
    if (first != std::string::npos && first < last)
        return piece.substr(first + 1, last - first - 1);
    return trim(piece, "\" \t\r");
}

std::string written_line(const std::string& key, const std::vector<std::string>& values)
{
    std::string joined;
    for (const auto& value : values) {
        if (!joined.empty())
            joined += kListSeparator;
        joined += value;
    }
    return key + " = \"" + joined + "\"";
}

bool contains(const std::vector<std::string>& values, const std::string& value)
{
    for (const auto& v : values) {
        if (v == value)
            return true;
    }
    return false;
}

// A missing file reads as empty. A file that exists but cannot be read is an
// error: editing it would overwrite the user's settings with the one line we
// know about.
bool read_existing(const std::string& path, std::string& text, std::string& error)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[8192];
    for (;;) {
        // A read may return less than the buffer holds, so the loop goes on until 0 marks the end.
        // A read interrupted by a signal (EINTR) is simply tried again.
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
    }
}

}  // namespace

std::vector<std::string> read_values(const std::string& value_text)
{
    std::string value = trim(value_text, kBlanksAndReturn);
    std::vector<std::string> pieces;
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        pieces = split_quoted_inner(value.substr(1, value.size() - 2));
    } else {
        // Not the client's form (the client itself refuses such a line): take
        // what looks like values rather than lose them on a rewrite.
        std::string current;
        for (char c : value) {
            if (c == ',' || c == kListSeparator) {
                pieces.push_back(unquote_piece(current));
                current.clear();
            } else {
                current += c;
            }
        }
        pieces.push_back(unquote_piece(current));
    }
    // Empty pieces are no values: "a||b" reads as a and b, and "" as an empty list.
    std::vector<std::string> values;
    for (auto& piece : pieces) {
        if (!piece.empty())
            values.push_back(std::move(piece));
    }
    return values;
}

// A "|" would read back as two values and a line break would cut the line in two. The length is
// passed to the UTF-8 check, so a zero byte inside the value fails it instead of ending it early.
bool is_writable_value(const std::string& value)
{
    return !value.empty() && value.find_first_of("|\n\r") == std::string::npos &&
           g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr);
}

// The folder "My Docs [old]" becomes My\x20Docs\x20\[old\]. A backslash in the name is doubled,
// which is what lets skip_dir_folder() tell it from an escape.
std::string skip_dir_pattern(const std::string& relative)
{
    std::string pattern;
    for (char c : relative) {
        if (c == ' ') {
            pattern += kEscapedBlank;
            continue;
        }
        if (std::strchr(kExpressionCharacters, c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The "/" is added here, so `relative` comes without a leading one. skip_dir_folder() does not
// take it off again.
std::string skip_dir_rule(const std::string& relative) { return "/" + skip_dir_pattern(relative); }

// Undoes skip_dir_pattern(). A name that really contains \x20 was written as \\x20: the first two
// characters give one backslash, and x20 follows as plain text. A backslash before any other
// character, or at the very end, is kept as it is.
std::string skip_dir_folder(const std::string& pattern)
{
    std::string folder;
    for (std::string::size_type i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, std::strlen(kEscapedBlank), kEscapedBlank) == 0) {
            folder += ' ';
            // The escape is four characters long: three are skipped here and the fourth by the
            // loop.
            i += std::strlen(kEscapedBlank) - 1;
        } else if (pattern[i] == '\\' && i + 1 < pattern.size() && std::strchr(kExpressionCharacters, pattern[i + 1])) {
            folder += pattern[++i];
        } else {
            folder += pattern[i];
        }
    }
    return folder;
}

// Adds or removes `value` across all lines of `key`, and drops the other spellings in both cases.
// Lines that lose nothing keep their exact text, apart from the one that receives an added value.
TextEdit edit_list_option(const std::string& text, const std::string& key, const std::string& value, bool add,
                          const std::vector<std::string>& other_spellings)
{
    TextEdit result;
    result.text = text;
    // Checked for additions only, since a removal never writes `value`.
    if (add && !is_writable_value(value)) {
        result.outcome = EditOutcome::Unsupported;
        return result;
    }

    std::vector<Line> lines = split_lines(text);
    // `index` points into `lines`, so nothing may be erased there until the last use of these
    // records.
    struct KeyLine {
        size_t index;
        std::vector<std::string> values;
    };
    std::vector<KeyLine> key_lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto start = value_start(lines[i].text, key);
        if (start != std::string::npos)
            key_lines.push_back({i, read_values(lines[i].text.substr(start))});
    }

    bool present = false;
    for (const auto& key_line : key_lines)
        present = present || contains(key_line.values, value);
    // `value` itself is tested first, so an addition keeps it even if it is also listed among the
    // other spellings.
    auto dropped = [&](const std::string& v) {
        return v == value ? !add : contains(other_spellings, v);
    };

    std::vector<size_t> emptied;
    bool changed = false;
    for (auto& key_line : key_lines) {
        std::vector<std::string> kept;
        for (const auto& v : key_line.values) {
            if (!dropped(v))
                kept.push_back(v);
        }
        if (kept.size() == key_line.values.size())
            continue;
        changed = true;
        // Stored back because an addition below builds the first line from these values; the old
        // ones would bring the dropped spellings back.
        key_line.values = std::move(kept);
        if (key_line.values.empty())
            emptied.push_back(key_line.index);
        else
            lines[key_line.index].text = written_line(key, key_line.values);
    }
    if (add && !present) {
        changed = true;
        if (key_lines.empty()) {
            // A file that ends its lines with "\r\n" gets one more such line.
            bool crlf = !lines.empty() && lines.front().carriage_return;
            lines.push_back({written_line(key, {value}), crlf});
        } else {
            // Adding "new" with the other spelling "old" to a line holding just "old" first marks
            // that line as emptied. It now holds "new", so its index must leave the list or the
            // line would be erased below.
            auto& first = key_lines.front();
            first.values.push_back(value);
            lines[first.index].text = written_line(key, first.values);
            emptied.erase(std::remove(emptied.begin(), emptied.end(), first.index), emptied.end());
        }
    }
    // Returns the original text, byte for byte, not a joined copy that might gain a final "\n".
    if (!changed)
        return result;
    // The indexes are in rising order, so erasing from the back keeps the remaining ones valid:
    // with 2 and 5, erasing 2 first would move the other line to 4.
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it)
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
    result.outcome = EditOutcome::Changed;
    result.text = join_lines(lines);
    return result;
}

namespace {

// The text after the "=" of each active line of `key`, in order.
std::vector<std::string> value_texts(const std::string& text, const std::string& key)
{
    std::vector<std::string> found;
    for (const auto& line : split_lines(text)) {
        auto start = value_start(line.text, key);
        if (start != std::string::npos)
            found.push_back(line.text.substr(start));
    }
    return found;
}

}  // namespace

// nullopt means that no active line has the key, while key = "" gives an empty string. The last
// line wins, and only the outer pair of quotes is removed.
std::optional<std::string> read_option(const std::string& text, const std::string& key)
{
    const auto found = value_texts(text, key);
    if (found.empty())
        return std::nullopt;
    std::string raw = trim(found.back(), kBlanksAndReturn);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
        raw = raw.substr(1, raw.size() - 2);
    return raw;
}

// Merges the values of all the key's lines in file order; duplicates stay.
std::vector<std::string> read_list_option(const std::string& text, const std::string& key)
{
    std::vector<std::string> values;
    for (const auto& value_text : value_texts(text, key)) {
        for (auto& value : read_values(value_text))
            values.push_back(std::move(value));
    }
    return values;
}

// Applies the options in turn to the same lines, so a key given twice ends with its later value.
// An unsupported value anywhere returns the original text, with none of the earlier options
// applied.
TextEdit set_options(const std::string& text, const std::vector<OptionValue>& values)
{
    TextEdit result;
    result.text = text;
    std::vector<Line> lines = split_lines(text);
    const bool crlf = !lines.empty() && lines.front().carriage_return;
    for (const auto& option : values) {
        const auto& v = option.value;
        // "|" is allowed here, unlike in is_writable_value(), so a list can be given already
        // joined.
        if (v.find_first_of("\"\n\r") != std::string::npos ||
            !g_utf8_validate(v.data(), static_cast<gssize>(v.size()), nullptr)) {
            result.outcome = EditOutcome::Unsupported;
            result.text = text;
            return result;
        }
        // Collected anew for each option, because the one before may have added or erased lines.
        std::vector<size_t> key_lines;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (value_start(lines[i].text, option.key) != std::string::npos)
                key_lines.push_back(i);
        }
        const std::string written = option.key + " = \"" + v + "\"";
        if (key_lines.empty()) {
            lines.push_back({written, crlf});
            continue;
        }
        // The client takes a single value from the last line, and merges
        // every line of a list.
        const size_t kept = option.list ? key_lines.front() : key_lines.back();
        lines[kept].text = written;
        if (option.list) {
            for (auto it = key_lines.rbegin(); it != key_lines.rend(); ++it) {
                if (*it != kept)
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
    }
    // Compares whole texts, so a difference in spacing or a missing final "\n" also counts as a
    // change.
    std::string edited = join_lines(lines);
    if (edited != text) {
        result.outcome = EditOutcome::Changed;
        result.text = std::move(edited);
    }
    return result;
}

// A missing file gives an empty text, not nullopt; nullopt means it could not be read. `error` may
// be null and is left alone on success.
std::optional<std::string> read_file_text(const std::string& path, std::string* error)
{
    std::string text;
    std::string reason;
    if (!read_existing(path, text, reason)) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    return text;
}

// `edit` applied to the file at the end of `path`'s links, replaced
// atomically when it changed.
FileEdit edit_text_file(const std::string& path, const std::function<TextEdit(const std::string&)>& edit)
{
    FileEdit result;
    // Resolved first, so that reading and replacing both work on the real file and the link itself
    // survives.
    const auto target = link_target(path, &result.error);
    if (!target)
        return result;
    std::string text;
    if (!read_existing(*target, text, result.error))
        return result;
    TextEdit edited = edit(text);
    result.outcome = edited.outcome;
    if (edited.outcome != EditOutcome::Changed)
        return result;
    // `outcome` is already Changed here whatever the write does, so a caller has to look at
    // `written` to learn whether the file was replaced.
    result.written = replace_file_atomically(*target, edited.text, kNewFileMode, &result.error);
    return result;
}

FileEdit set_options_in_file(const std::string& path, const std::vector<OptionValue>& values)
{
    return edit_text_file(path, [&](const std::string& text) { return set_options(text, values); });
}

FileEdit edit_list_option_in_file(const std::string& path, const std::string& key, const std::string& value,
                                  bool add, const std::vector<std::string>& other_spellings)
{
    return edit_text_file(path,
                     [&](const std::string& text) { return edit_list_option(text, key, value, add, other_spellings); });
}

}  // namespace client_config
