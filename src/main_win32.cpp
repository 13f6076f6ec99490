// The program's entry on Windows: the command line, taken as Unicode (the
// build links with -municode, which makes wmain the entry), made into the
// bytes the run works in.
#include <string>
#include <vector>
#include <windows.h>

#include "code_page_win32.h"
#include "run.h"

// The configuration's path stays whole as UTF-8, by which the file layer
// opens it.  Every other argument is text for AREAS.BBS, the sysop's name
// above all: it takes the console's input code page, in which a DOS program
// got its command line and in which the tools beside a DOS configuration
// read it; with no console, as for a scheduled task, the OEM code page.
int wmain(int argc, wchar_t** argv) {
    UINT typed = GetConsoleCP();
    if (typed == 0) typed = GetOEMCP();
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(from_wide(argv[i], i == 1 ? CP_UTF8 : typed));
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    return run_converter(argc, args.data());
}
