// Byte classification shared by the parsers.  Text is 8-bit bytes with no
// character set: only ASCII letters fold, and bytes 128-255 are never blank.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <bit>
#include <emmintrin.h>
#endif

// Space, tab, LF, VT, FF and CR.
constexpr bool is_whitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The field scanners below test sixteen bytes at a time where sixteen
// remain: a configuration line is mostly padding and fields of ten to thirty
// bytes, and a byte loop over them was most of the translation's cost.
#ifdef __SSE2__
namespace text_blocks {

// A bit for each of the sixteen bytes from data that is a space or a tab.
inline unsigned blanks(const char* data) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(' ')),
                                 _mm_cmpeq_epi8(block, _mm_set1_epi8('\t')));
    return static_cast<unsigned>(_mm_movemask_epi8(blank));
}

// A bit for each of the sixteen bytes from data that is whitespace.
inline unsigned whitespace(const char* data) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    // Tab to CR, as unsigned distances from tab of at most four.
    __m128i from_tab = _mm_sub_epi8(block, _mm_set1_epi8('\t'));
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
    __m128i space = _mm_cmpeq_epi8(block, _mm_set1_epi8(' '));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, space)));
}

} // namespace text_blocks
#endif

// skip_whitespace: the index of the first non-whitespace byte of text at or
// after from, or text.size() when there is none.  Example: ("  a", 0) gives 2.
inline size_t skip_whitespace(std::string_view text, size_t from) {
#ifdef __SSE2__
    for (; from + 16 <= text.size(); from += 16) {
        unsigned others = ~text_blocks::whitespace(&text[from]) & 0xffff;
        if (others) return from + static_cast<size_t>(std::countr_zero(others));
    }
#endif
    while (from < text.size() && is_whitespace(text[from])) ++from;
    return from;
}

// field_end: the index of the first space or tab at or after from, or
// text.size().  Tags, paths and options end there.
inline size_t field_end(std::string_view text, size_t from) {
#ifdef __SSE2__
    for (; from + 16 <= text.size(); from += 16) {
        if (unsigned stops = text_blocks::blanks(&text[from]))
            return from + static_cast<size_t>(std::countr_zero(stops));
    }
#endif
    while (from < text.size() && text[from] != ' ' && text[from] != '\t') ++from;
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
