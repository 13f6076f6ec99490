// Byte classification shared by the parsers.  Text is 8-bit bytes with no
// character set: only ASCII letters fold, and bytes 128-255 are never blank.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef __SSE2__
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

// FieldScanner: skip_whitespace and field_end over one line, for a parser
// that makes many short steps along it.  The line's whitespace and field
// ends are mapped 64 bytes at a time into a bit each, so that a step is one
// bit scan in place of a pass over the bytes.  Example: over "ab  c",
// field_end(0) gives 2 and skip_whitespace(2) gives 4.
class FieldScanner {
  public:
    explicit FieldScanner(std::string_view text) : text_(text) {}

    // As skip_whitespace(text, from).
    size_t skip_whitespace(size_t from) {
        for (;;) {
            if (from >= text_.size()) return from;
            if (from - base_ >= 64) map(from);
            // Past the end counts as no whitespace, so the scan stops there.
            if (uint64_t others = ~whitespace_ >> (from - base_))
                return from + static_cast<size_t>(std::countr_zero(others));
            from = base_ + 64;
        }
    }

    // As field_end(text, from).
    size_t field_end(size_t from) {
        for (;;) {
            if (from >= text_.size()) return from;
            if (from - base_ >= 64) map(from);
            // Past the end counts as a blank, so the scan stops there.
            if (uint64_t stops = blanks_ >> (from - base_))
                return from + static_cast<size_t>(std::countr_zero(stops));
            from = base_ + 64;
        }
    }

  private:
    // Maps the 64 bytes from base on; those past the end of the line are
    // taken from a copy, so nothing beyond it is read.
    void map(size_t base) {
        base_ = base;
        size_t left = text_.size() - base;
        const char* bytes = text_.data() + base;
        char tail[64];
        if (left < 64) {
            std::char_traits<char>::copy(tail, bytes, left);
            std::char_traits<char>::assign(tail + left, 64 - left, 'x');
            bytes = tail;
        }
        whitespace_ = blanks_ = 0;
#ifdef __SSE2__
        for (unsigned i = 0; i < 4; ++i) {
            whitespace_ |= uint64_t{text_blocks::whitespace(bytes + 16 * i)} << (16 * i);
            blanks_ |= uint64_t{text_blocks::blanks(bytes + 16 * i)} << (16 * i);
        }
#else
        for (unsigned i = 0; i < 64; ++i) {
            whitespace_ |= uint64_t{is_whitespace(bytes[i])} << i;
            blanks_ |= uint64_t{bytes[i] == ' ' || bytes[i] == '\t'} << i;
        }
#endif
        if (left < 64) blanks_ |= ~uint64_t{0} << left;
    }

    std::string_view text_;
    size_t base_ = static_cast<size_t>(-1) - 64; // no bytes mapped yet
    uint64_t whitespace_ = 0;                    // bit i: byte base_ + i
    uint64_t blanks_ = 0;                        // space or tab
};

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
