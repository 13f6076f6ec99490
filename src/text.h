// Bytes and text shared by the parsers: classification and case folding, where
// text is 8-bit bytes with no character set (only ASCII letters fold, and bytes
// 128-255 are never blank), and the UTF-8 checks that cut a text at a whole
// character.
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

// skip_blanks: the index of the first byte of text at or after from that is
// no space or tab, or text.size().  Example: (" \t\va", 0) gives 2.
constexpr size_t skip_blanks(std::string_view text, size_t from) {
    while (from < text.size() && is_blank(text[from])) ++from;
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

// valid_utf8: whether text is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).  An empty text is.  Example: "\xd0\x90"
// is, "\xd0" alone and the single 8-bit bytes of the DOS code pages are not.
constexpr bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80                 ? 1
                        : c >= 0xc2 && c <= 0xdf ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
        if (length == 0 || text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        unsigned char second = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) ||
            (c == 0xf0 && second < 0x90) || (c == 0xf4 && second > 0x8f))
            return false;
        i += length;
    }
    return true;
}

// whole_characters: how many bytes of text, at most limit, end on a
// character boundary.  A text that is valid UTF-8 is cut before a sequence
// it cannot hold whole; any other text is taken for one byte a character, as
// the DOS and Windows code pages have it.  Example: ("\xd0\x90\xd0\x91", 3)
// gives 2; ("\x80\x81\x82", 2) gives 2.
constexpr size_t whole_characters(std::string_view text, size_t limit) {
    if (limit >= text.size()) return text.size();
    if (!valid_utf8(text)) return limit;
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xc0) == 0x80) --limit;
    return limit;
}

inline std::string ascii_upper(std::string_view text) {
    std::string up(text);
    for (char& c : up) c = ascii_upper(c);
    return up;
}
