#include "translate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct LineCase {
    const char* name;
    std::string line;
    bool no_dollar;
    LineKind kind;
    std::string record; // without its CR LF; unused for ignored lines
    std::string progress;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// Builds the expected area record from its three fields.
std::string area(std::string path, std::string tag, std::string nodes) {
    path.resize(std::max<size_t>(path.size(), 25), ' ');
    tag.resize(std::max<size_t>(tag.size(), 18), ' ');
    return path + " " + tag + " " + nodes;
}

class TranslateLine : public testing::TestWithParam<LineCase> {};

TEST_P(TranslateLine, GivesTheRecord) {
    const LineCase& c = GetParam();
    Translator state;
    state.sysop_name = "John Doe";
    state.origin_seen = true;
    state.no_dollar = c.no_dollar;
    std::string records;
    Translation t = translate_line(c.line, state, records);
    ASSERT_EQ(t.kind, c.kind);
    if (c.kind == LineKind::ignored) {
        EXPECT_EQ(records, "");
        return;
    }
    EXPECT_EQ(records, c.record + "\r\n");
    EXPECT_EQ(t.progress, c.progress);
}

const char* const ignored = "";

INSTANTIATE_TEST_SUITE_P(
    Lines, TranslateLine,
    testing::Values(
        LineCase{"Example", "EchoArea TESTAREA C:\\MSG\\TEST -$ -p9:99/20 30 31", false,
                 LineKind::area, area("$C:\\MSG\\TEST", "TESTAREA", "9:99/30 31"), "TESTAREA"},
        LineCase{"Comment", "  ; EchoArea X Y", false, LineKind::ignored, ignored, ignored},
        LineCase{"Empty", "", false, LineKind::ignored, ignored, ignored},
        LineCase{"OtherKeyword", "Address 2:5020/1", false, LineKind::ignored, ignored, ignored},
        LineCase{"KeywordNotFirst", "x EchoArea A B", false, LineKind::ignored, ignored, ignored},
        LineCase{"Origin", "Origin My BBS, Moscow  ", false, LineKind::origin,
                 "My BBS, Moscow   ! John Doe", "My BBS, Moscow   ! John Doe"},
        LineCase{"OriginCase", " \tORIGIN\t My BBS", false, LineKind::origin, "My BBS ! John Doe",
                 "My BBS ! John Doe"},
        LineCase{"OriginEmpty", "origin", false, LineKind::origin, " ! John Doe", " ! John Doe"},
        LineCase{"OriginGlued", "Originate here", false, LineKind::origin, "ate here ! John Doe",
                 "ate here ! John Doe"},
        LineCase{"EchoAreaGlued", "EchoAreas TAG P", false, LineKind::area, area("TAG", "s", "P"),
                 "s"},
        LineCase{"TagOnly", "EchoArea LONELY", false, LineKind::area, area("", "LONELY", ""),
                 "LONELY"},
        LineCase{"Nothing", "EchoArea", false, LineKind::area, area("", "", ""), ""},
        LineCase{"Plain", "echoarea R50.SYSOP C:\\Squish\\R50SYS 2:5020/1 2:5020/2", false,
                 LineKind::area, area("C:\\Squish\\R50SYS", "R50.SYSOP", "2:5020/1 2:5020/2"),
                 "R50.SYSOP"},
        LineCase{"TabsBetweenFields", "EchoArea\tA\tB\t\t1:2/3", false, LineKind::area,
                 area("B", "A", "1:2/3"), "A"},
        LineCase{"UnknownOptionSkipped", "EchoArea A B -f 1:2/3 4", false, LineKind::area,
                 area("B", "A", "1:2/3 4"), "A"},
        LineCase{"HashOnly", "EchoArea A C:\\MSG\\A -0", false, LineKind::area,
                 area("#C:\\MSG\\A", "A", ""), "A"},
        LineCase{"DollarThenHash", "EchoArea A P -$ -0", false, LineKind::area,
                 area("#$P", "A", ""), "A"},
        LineCase{"HashThenDollar", "EchoArea A P -0 -$", false, LineKind::area,
                 area("$#P", "A", ""), "A"},
        LineCase{"HashTwice", "EchoArea A P -0 -0", false, LineKind::area, area("##P", "A", ""),
                 "A"},
        LineCase{"DollarTwice", "EchoArea A P -$ -$", false, LineKind::area, area("$P", "A", ""),
                 "A"},
        LineCase{"DollarInPath", "EchoArea A $P -$", false, LineKind::area, area("$P", "A", ""),
                 "A"},
        LineCase{"DollarSecondInPath", "EchoArea A #$P -$", false, LineKind::area,
                 area("#$P", "A", ""), "A"},
        LineCase{"DollarThirdInPath", "EchoArea A ##$P -$", false, LineKind::area,
                 area("$##$P", "A", ""), "A"},
        LineCase{"DollarAfterHashPrefix", "EchoArea A P -0 -$ -$", false, LineKind::area,
                 area("$#P", "A", ""), "A"},
        LineCase{"NoDollar", "EchoArea A P -$ -0 1:2/3", true, LineKind::area,
                 area("#P", "A", "1:2/3"), "A"},
        LineCase{"NoDollarKeepsPathDollar", "EchoArea A $P -$", true, LineKind::area,
                 area("$P", "A", ""), "A"},
        LineCase{"PrimaryUpper", "EchoArea A P -P2:5020/1 30", false, LineKind::area,
                 area("P", "A", "2:5020/30"), "A"},
        LineCase{"PrimarySecondWins", "EchoArea A P -p1:1/1 -p2:2/2 30", false, LineKind::area,
                 area("P", "A", "2:2/30"), "A"},
        LineCase{"PrimaryThenSpace", "EchoArea A P -p 2:5020/1 30", false, LineKind::area,
                 area("P", "A", "2:5020/1 30"), "A"},
        LineCase{"PrimaryEmptyGivesNodeZero", "EchoArea A P -p .5", false, LineKind::area,
                 area("P", "A", "0.5"), "A"},
        LineCase{"PrimaryTabEndsOption", "EchoArea A P -p2:5020/1\t30 31", false, LineKind::area,
                 area("P", "A", "2:5020/30 31"), "A"},
        LineCase{"PrimaryEmptyList", "EchoArea A P -p2:5020/1", false, LineKind::area,
                 area("P", "A", ""), "A"},
        LineCase{"PrimaryCommentOnly", "EchoArea A P -p2:5020/1 ; not linked yet", false,
                 LineKind::area, area("P", "A", "; not linked yet"), "A"},
        LineCase{"PrimaryLargeNet", "EchoArea A P -p2:40000/1 30", false, LineKind::area,
                 area("P", "A", "2:40000/30"), "A"},
        LineCase{"DashWordAfterOptions", "EchoArea A P -0 -x 1:2/3 -y", false, LineKind::area,
                 area("#P", "A", "1:2/3 -y"), "A"},
        LineCase{"TrailingCommentKept", "EchoArea A P 1:2/3 ; main   ", false, LineKind::area,
                 area("P", "A", "1:2/3 ; main   "), "A"},
        // Quoted option values, as other tools write an area's description.
        LineCase{"QuotedDescription",
                 "EchoArea RU.HUSKY /m/ru.husky -$ -$n\"Husky-project (hpt htick fidoconfig)\" "
                 "-$gA -p2:5020/9696 9696.128 715",
                 false, LineKind::area, area("$/m/ru.husky", "RU.HUSKY", "2:5020/9696.128 715"),
                 "RU.HUSKY"},
        LineCase{"QuotedDescriptionNoDollar", "EchoArea A P -$n\"a b\" 1", true, LineKind::area,
                 area("P", "A", "1"), "A"},
        LineCase{"QuoteWithoutPartner", "EchoArea A P -x\"a b", false, LineKind::area,
                 area("P", "A", "b"), "A"},
        LineCase{"TwoQuotedValues", "EchoArea A P -x\"a b\"\"c d\"e 1", false, LineKind::area,
                 area("P", "A", "1"), "A"},
        LineCase{"TabInsideQuotes", "EchoArea A P -$n\"a\tb\"\t-0 1", false, LineKind::area,
                 area("#$P", "A", "1"), "A"},
        LineCase{"QuoteGoesOnToBlank", "EchoArea A P -x\"a b\"c\"d 1", false, LineKind::area,
                 area("P", "A", "1"), "A"},
        LineCase{"QuoteInNodeListKept", "EchoArea A P -0 1 \"x y\"", false, LineKind::area,
                 area("#P", "A", "1 \"x y\""), "A"},
        LineCase{"QuoteInTagAndPathKept", "EchoArea \"A B\" -0", false, LineKind::area,
                 area("#B\"", "\"A", ""), "\"A"},
        LineCase{"LongFieldsWhole", "EchoArea A_TAG_LONGER_THAN_EIGHTEEN " + std::string(30, 'p'),
                 false, LineKind::area,
                 area(std::string(30, 'p'), "A_TAG_LONGER_THAN_EIGHTEEN", ""),
                 "A_TAG_LONGER_THAN_EIGHTEEN"},
        LineCase{"PrefixPushesPastWidth", "EchoArea A " + std::string(24, 'p') + " -0 -$", false,
                 LineKind::area, area("$#" + std::string(24, 'p'), "A", ""), "A"},
        LineCase{"EightBitAndNul", "EchoArea \xe0\xe1\xe2 P\x01 \xff\0x"s, false, LineKind::area,
                 area("P\x01", "\xe0\xe1\xe2", "\xff\0x"s), "\xe0\xe1\xe2"}),
    [](const testing::TestParamInfo<LineCase>& each) { return std::string(each.param.name); });

TEST(TranslateLine, AreaBeforeOriginWritesNothing) {
    Translator state;
    state.sysop_name = "John Doe";
    std::string records;
    EXPECT_EQ(translate_line("; first", state, records).kind, LineKind::ignored);
    EXPECT_EQ(translate_line("EchoArea A B", state, records).kind, LineKind::area_before_origin);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(translate_line("Origin x", state, records).kind, LineKind::origin);
    EXPECT_TRUE(state.origin_seen);
    EXPECT_EQ(translate_line("EchoArea A B", state, records).kind, LineKind::area);
}

TEST(TranslateLine, EachLineHasItsOwnPrimary) {
    Translator state;
    state.sysop_name = "John Doe";
    state.origin_seen = true;
    std::string records;
    const char* const lines[][2] = {
        {"EchoArea A P -p1:1/1 30", "1:1/30"},
        {"EchoArea A P -p1:1/1 .5", "1:1/1.5"},
        {"EchoArea A P -p2:2/2 30", "2:2/30"},
        {"EchoArea A P -p2:2/2x 30", "2:2/30"},
        {"EchoArea A P -p 30", "30"},
        {"EchoArea A P -p .5", "0.5"},
        {"EchoArea A P -p1:1/1\t.5", "1:1/1.5"},
        {"EchoArea A P 30", "30"},
    };
    std::string expected;
    for (const auto& [line, nodes] : lines) {
        ASSERT_EQ(translate_line(line, state, records).kind, LineKind::area) << line;
        expected += area("P", "A", nodes) + "\r\n";
        EXPECT_EQ(records, expected) << line;
    }
}

} // namespace
