// The command line of a program started by the Windows test programs, made
// from its words so that the C runtime splits it back into the same words.
#pragma once

#include <string>
#include <vector>

// command_line: each word in double quotes, with the backslashes before a
// quote, or before the closing quote, doubled and a quote inside a word
// escaped.  Example: {L"a b", L"c\\"} gives L"\"a b\" \"c\\\\\"".
inline std::wstring command_line(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const std::wstring& arg : args) {
        if (!line.empty()) line += L' ';
        line += L'"';
        size_t slashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
            slashes = 0;
            line += c;
        }
        line.append(2 * slashes, L'\\');
        line += L'"';
    }
    return line;
}
