// Byte classification shared by the parsers.  Text is 8-bit bytes with no
// character set: only ASCII letters fold, and bytes 128-255 are never blank.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Space, tab, LF, VT, FF and CR.
constexpr bool is_whitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// skip_whitespace: the index of the first non-whitespace byte of text at or
// after from, or text.size() when there is none.  Example: ("  a", 0) gives 2.
constexpr size_t skip_whitespace(std::string_view text, size_t from) {
    while (from < text.size() && is_whitespace(text[from])) ++from;
    return from;
}

// field_end: the index of the first space or tab at or after from, or
// text.size().  Tags and paths end there.  Example: ("ab c", 0) gives 2.
constexpr size_t field_end(std::string_view text, size_t from) {
    while (from < text.size() && !is_blank(text[from])) ++from;
    return from;
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// starts_with_word: whether text begins with the lower-case keyword, letters
// compared without regard to case.  Example: ("ORIGINAL", "origin") is true.
constexpr bool starts_with_word(std::string_view text, std::string_view keyword) {
    if (text.size() < keyword.size()) return false;
    for (size_t i = 0; i < keyword.size(); ++i)
        if (ascii_lower(text[i]) != keyword[i]) return false;
    return true;
}

// equals_word: whether text is exactly the lower-case word, case folded.
constexpr bool equals_word(std::string_view text, std::string_view word) {
    return text.size() == word.size() && starts_with_word(text, word);
}

inline std::string ascii_upper(std::string_view text) {
    std::string up(text);
    for (char& c : up) c = ascii_upper(c);
    return up;
}
