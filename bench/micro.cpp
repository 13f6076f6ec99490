// Micro-benchmarks of the translation of one line and of address parsing,
// on the lines a real configuration is made of and on the costliest ones.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "address.h"
#include "translate.h"

namespace {

std::string hub_list() {
    // As long as a 255-character line allows, with every address form.
    std::string line =
        "EchoArea   RU.SOFTWARE.DOS      C:\\MAIL\\RUSOFT01         -$ -p2:5020/2202";
    const char* forms[] = {" 52", " 2:5020/1", " .1", " 5030/17", " 2:5020/9999.12"};
    for (int i = 0; line.size() < 240; ++i) line += forms[i % 5];
    return line;
}

std::string many_options() {
    std::string line = "EchoArea R50.SYSOP C:\\MAIL\\R50SYSOP";
    const char* options[] = {" -$", " -0", " -f", " -$m500", " -p2:5020/9999", " -h", " -x", " -+"};
    for (int i = 0; line.size() < 220; ++i) line += options[i % 8];
    return line + " 1 52 .1";
}

std::string very_long_line() {
    // Lines have no length limit, so a generated file may hold one of 4 KiB.
    std::string line = "EchoArea HUGE.LIST D:\\ECHO\\HUGE -$ -p2:5020/1";
    while (line.size() < 4096) line += " 2:5020/1234";
    return line;
}

struct Case {
    const char* name;
    std::string line;
};

const Case line_cases[] = {
    {"typical", "EchoArea   RU.SOFTWARE.DOS      C:\\MAIL\\RUSOFT01         -$ -p2:5020/2202 "
                "2:5020/52 1 .1 4857"},
    {"no_primary", "EchoArea   SU.GENERAL           D:\\SQUISH\\SUGENE02       -$ 2:5020/1 "
                   "2:5020/52 5030/17"},
    {"no_nodes", "EchoArea   LIGHTHOUSE.LOCAL     C:\\MAIL\\LOCAL            -$"},
    {"origin", "Origin The Lighthouse BBS, Moscow"},
    {"comment", "; Areas from our uplink, 2:5020/1"},
    {"other_keyword", "Address         2:5020/9999.0"},
    {"hub_list", hub_list()},
    {"many_options", many_options()},
    {"very_long", very_long_line()},
};

void BM_translate_line(benchmark::State& state, std::string_view line) {
    Translator translator;
    translator.sysop_name = "Sysop Name";
    translator.origin_seen = true;
    std::string records;
    for (auto _ : state) {
        // As in a run, records gather in storage that is already there.
        records.clear();
        Translation t = translate_line(line, translator, records);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

const Case address_cases[] = {
    {"full", "2:5020/9999"},
    {"point", "2:5020/9999.12"},
    {"node_only", "52"},
    {"point_only", ".1"},
    {"empty", ""},
    // Every part overlong, each one clamped.
    {"overlong_parts", "-21474836480000:99999999999999999/88888888888888888888.777777777777777"},
    // The rest of an area line follows the address; only the word counts.
    {"rest_of_line", "2:5020/2202 " + std::string(230, '1')},
};

void BM_parse_address(benchmark::State& state, std::string_view text) {
    for (auto _ : state) {
        NetAddress a = parse_address(text);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_qualify_node_list(benchmark::State& state, std::string_view remainder) {
    NetAddress primary = parse_address("2:5020/2202");
    std::string out;
    for (auto _ : state) {
        out.clear();
        qualify_node_list(primary, remainder, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(remainder.size()));
}

int register_all() {
    for (const Case& c : line_cases)
        benchmark::RegisterBenchmark((std::string("translate_line/") + c.name).c_str(),
                                     BM_translate_line, std::string_view(c.line));
    for (const Case& c : address_cases)
        benchmark::RegisterBenchmark((std::string("parse_address/") + c.name).c_str(),
                                     BM_parse_address, std::string_view(c.line));
    benchmark::RegisterBenchmark("qualify_node_list/short", BM_qualify_node_list,
                                 std::string_view("52 1 .1 4857"));
    return 0;
}

const int registered = register_all();

} // namespace

BENCHMARK_MAIN();
