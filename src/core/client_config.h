#pragma once

#include <string>
#include <vector>

// Edits of the client's own configuration file: one value added to or
// removed from an option that holds a list of patterns (skip_dir).
//
// The client reads an option line as `name = "value"`, splits a list option's
// value at "|" and merges every line of the same option. Lines written here
// take that form (`skip_dir = "Private|Archive"`); lines written by hand or by
// older versions as a quoted, comma-separated list (`skip_dir = "Private",
// "Archive"`) are understood as well. Every other line comes back unchanged.
namespace client_config {

enum class EditOutcome {
    Changed,      // the text was edited
    Unchanged,    // the value was already there (add) or absent (remove)
    Unsupported,  // the value cannot be written as one pattern of the list
};

struct TextEdit {
    EditOutcome outcome = EditOutcome::Unchanged;
    std::string text;  // the new file content when Changed, else the input
};

// The values of an option line, read from the text after its "=".
std::vector<std::string> read_values(const std::string& value_text);

// Whether `value` can stand as one pattern: not empty, no "|" (the list's
// separator) and no line break (which would end the option line).
bool is_writable_value(const std::string& value);

// Adds `value` to the first active line of `key` (appending a line when there
// is none), or removes it from every active line of `key`, deleting a line
// left without values. Comment lines ("#" or ";") and blank lines are never
// option lines.
TextEdit edit_list_option(const std::string& text, const std::string& key, const std::string& value,
                          bool add);

struct FileEdit {
    EditOutcome outcome = EditOutcome::Unchanged;
    bool written = false;  // the file was replaced
    std::string error;     // why it could not be read or written, else empty
};

// The same edit applied to the file at `path`. A missing file counts as
// empty; a file that exists but cannot be read is left alone. The file is
// replaced atomically and keeps its mode; a new one gets mode 0600. A link
// stays a link: the file at the end of its chain is edited, and a link to
// nothing is refused.
FileEdit edit_list_option_in_file(const std::string& path, const std::string& key, const std::string& value,
                                  bool add);

}  // namespace client_config
