/*
 * Adds or removes one path's own line in a sync_list text and leaves the other lines byte for byte
 * as they were. The text is split into lines, lines saying the opposite are dropped, and the rules
 * are then asked whether that was enough; only if not is a line added. The lines are joined again
 * and compared with the input to tell whether anything changed.
 */
#include "core/sync_list.h"

#include <glib.h>

#include <optional>
#include <vector>

namespace sync_list {

namespace {

struct Line {
    std::string text;  // with its "\r", without its "\n"
    bool ended = true;
};

// Exact inverse of join: "a\nb" gives "a" ended and "b" not ended, and a final newline adds no
// empty line. Empty text gives no lines.
std::vector<Line> split_lines(const std::string& text)
{
    std::vector<Line> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back({text.substr(start), false});
            break;
        }
        lines.push_back({text.substr(start, end - start), true});
        start = end + 1;
    }
    return lines;
}

std::string join(const std::vector<Line>& lines)
{
    std::string text;
    for (const Line& line : lines) {
        text += line.text;
        if (line.ended)
            text += '\n';
    }
    return text;
}

bool writable(const std::string& relative)
{
    // With a length given, g_utf8_validate also refuses an embedded NUL byte.
    return !relative.empty() && relative.find_first_of("\n\r*") == std::string::npos &&
           g_utf8_validate(relative.data(), static_cast<gssize>(relative.size()), nullptr);
}

bool names(const Line& line, const std::string& relative, bool exclusion)
{
    const auto read = read_sync_list_line(line.text);
    return read && read->exclude == exclusion && read->path == relative;
}

ExclusionVerdict verdict_of(const std::vector<Line>& lines, const std::string& relative, ClientSeries series)
{
    // Judges the lines as they would be written, with the path taken as a folder.
    return SyncRules({}, false, series, join(lines)).verdict(relative, true);
}

// The new line takes the line end the file uses.
Line new_line(const std::vector<Line>& lines, std::string text)
{
    if (!lines.empty() && !lines.front().text.empty() && lines.front().text.back() == '\r')
        text += '\r';
    return {std::move(text), true};
}

}  // namespace

client_config::TextEdit edit(const std::string& text, const std::string& relative, bool exclude, ClientSeries series)
{
    client_config::TextEdit result;
    result.text = text;
    if (!writable(relative)) {
        result.outcome = client_config::EditOutcome::Unsupported;
        return result;
    }
    std::vector<Line> lines = split_lines(text);
    // The lines that say the opposite of the wish by the path's own name go.
    std::vector<Line> kept;
    for (const Line& line : lines)
        if (!names(line, relative, !exclude))
            kept.push_back(line);
    // Dropping lines may already give the wanted verdict, or it may have held from the start; then
    // nothing is added.
    if (verdict_of(kept, relative, series).excluded() != exclude) {
        // Copied before the last line is marked as ended, so falling back to it also restores a
        // missing final newline.
        std::vector<Line> before = kept;
        if (!kept.empty() && !kept.back().ended)
            kept.back().ended = true;
        if (exclude) {
            // With "!/Tmp" and "/Docs", excluding "Docs/Old" puts "!/Docs/Old" between them;
            // without an inclusion the new line goes last.
            auto first_inclusion = kept.begin();
            while (first_inclusion != kept.end()) {
                const auto read = read_sync_list_line(first_inclusion->text);
                if (read && !read->exclude)
                    break;
                ++first_inclusion;
            }
            kept.insert(first_inclusion, new_line(kept, "!/" + relative));
        } else {
            kept.push_back(new_line(kept, "/" + relative));
            // Left out with a parent by a line of its own: only including
            // the parent changes that.
            if (verdict_of(kept, relative, series).excluded())
                kept = std::move(before);
        }
    }
    const std::string edited = join(kept);
    if (edited != text) {
        result.outcome = client_config::EditOutcome::Changed;
        result.text = edited;
    }
    return result;
}

}  // namespace sync_list
