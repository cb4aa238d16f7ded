#pragma once

#include <string>

// `text` without the bytes of `blanks` at either end.
std::string trim(const std::string& text, const char* blanks);
