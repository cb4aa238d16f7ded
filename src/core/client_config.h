#pragma once

#include <functional>
#include <optional>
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

// Whether `value` can stand as one pattern: not empty, valid UTF-8 (the
// client fails to load a file holding anything else), no "|" (the list's
// separator) and no line break (which would end the option line).
bool is_writable_value(const std::string& value);

// The skip_dir pattern that stands for the folder `relative` (a path inside
// the sync folder) and, as far as the client's matching allows, for no other.
// The client makes a regular expression of each pattern, matched without
// regard to case: "*" and "?" become wildcards, a blank any run of white space
// (2.4; one white-space character in later 2.5 releases), ".", "+", "(", ")"
// and "/" stay literal, and every other character is the expression's own, so
// "Photos [2019]" would be a character class that misses the folder itself.
// The expression's characters are escaped with "\" and a blank is written
// "\x20", which both series read as exactly one blank. "*" and "?" have no
// literal form; OneDrive refuses names holding them (see onedrive_name.h).
std::string skip_dir_pattern(const std::string& relative);

// The skip_dir rule that both series read as the folder at `relative` and no
// other, at any depth and whatever skip_dir_strict_match says: its pattern
// after a "/", which the clients test against the folder's path from the
// sync folder's top (a bare name would hide every folder of that name, and
// with strict matching none at all).
std::string skip_dir_rule(const std::string& relative);

// The folder a pattern stands for: skip_dir_pattern undone. A pattern
// without its escapes (written by hand) comes back as it is.
std::string skip_dir_folder(const std::string& pattern);

// The value of the last active line of `key` (the one a single-value option
// takes from), unquoted, or none when no line sets it.
std::optional<std::string> read_option(const std::string& text, const std::string& key);
// Every active line's values of a list option, merged in order.
std::vector<std::string> read_list_option(const std::string& text, const std::string& key);

// Sets each `key` to its value: the last active line of the key is rewritten
// as `key = "value"` (a list option's other lines are removed, since the
// client would merge them into the value), or a line is appended when there
// is none. Every other line, comments included, comes back unchanged. The
// values must be writable (no line break, no quote, valid UTF-8): the caller
// validates them; one that is not leaves the text unchanged (Unsupported).
struct OptionValue {
    std::string key;
    std::string value;
    bool list = false;
};
TextEdit set_options(const std::string& text, const std::vector<OptionValue>& values);

// Adds `value` to the first active line of `key` (appending a line when there
// is none), or removes it from every active line of `key`, deleting a line
// left without values. `other_spellings` are values that stand for the same
// thing (an older way of writing it): they are removed in both cases, so that
// only `value` is left after an add. Comment lines ("#" or ";") and blank
// lines are never option lines.
TextEdit edit_list_option(const std::string& text, const std::string& key, const std::string& value,
                          bool add, const std::vector<std::string>& other_spellings = {});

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
                                  bool add, const std::vector<std::string>& other_spellings = {});

// `edit` applied to the text of the file at `path`, the same careful way.
FileEdit edit_text_file(const std::string& path, const std::function<TextEdit(const std::string&)>& edit);

// set_options applied to the file at `path`, the same careful way.
FileEdit set_options_in_file(const std::string& path, const std::vector<OptionValue>& values);

// The text of the file at `path` ("" when there is none), or none with the
// reason in `error` when it exists but cannot be read.
std::optional<std::string> read_file_text(const std::string& path, std::string* error = nullptr);

}  // namespace client_config
