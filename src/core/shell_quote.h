#pragma once

#include <string>

// One POSIX shell word that stands for `text` unchanged: single quotes around
// it, each single quote inside written as '\''.
std::string shell_quote(const std::string& text);
