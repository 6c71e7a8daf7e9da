// Reports of the page script, which the page itself could forge.
#include <gtest/gtest.h>

#include <string>

#include "page_script.h"

namespace {

using namespace devtools;

TEST(PageReports, TitleStatusAndTooltipPassAsTheyCame) {
    PageReport status = ParsePageReport(R"({"kind":"status","text":"http://127.0.0.1/second.html"})");
    EXPECT_EQ(PageReport::Status, status.kind);
    EXPECT_EQ("http://127.0.0.1/second.html", status.text);
    PageReport tooltip = ParsePageReport(u8R"({"kind":"tooltip","text":"Подсказка"})");
    EXPECT_EQ(PageReport::Tooltip, tooltip.kind);
    EXPECT_EQ(u8"Подсказка", tooltip.text);
    PageReport title = ParsePageReport(R"({"kind":"title","text":"Orvelane test page"})");
    EXPECT_EQ(PageReport::Title, title.kind);
    EXPECT_EQ("Orvelane test page", title.text);
    PageReport cleared = ParsePageReport(R"({"kind":"status","text":""})");
    EXPECT_EQ(PageReport::Status, cleared.kind);
    EXPECT_EQ("", cleared.text);
    EXPECT_FALSE(cleared.leaving);
    // The pointer left the reporting document: only the frame it was over may clear the texts.
    EXPECT_TRUE(ParsePageReport(R"({"kind":"cursor","text":"default","leaving":true})").leaving);
    EXPECT_FALSE(ParsePageReport(R"({"kind":"title","text":"t","leaving":true})").leaving);
}

TEST(PageReports, OpenNeedsAWebAddressAndAKnownWay) {
    struct Case {
        const char* payload;
        PageReport::Kind kind;
        cef_window_open_disposition_t disposition;
    } cases[] = {
        {R"({"kind":"open","text":"http://127.0.0.1/a","how":"foreground"})", PageReport::Open, WOD_NEW_FOREGROUND_TAB},
        {R"({"kind":"open","text":"HTTPS://x/","how":"background"})", PageReport::Open, WOD_NEW_BACKGROUND_TAB},
        {R"({"kind":"open","text":"http://x/","how":"popup"})", PageReport::Open, WOD_NEW_POPUP},
        {R"({"kind":"open","text":"http://x/","how":"window"})", PageReport::Open, WOD_NEW_WINDOW},
        {R"({"kind":"open","text":"file:///C:/secret.txt","how":"foreground"})", PageReport::Invalid, WOD_UNKNOWN},
        {R"({"kind":"open","text":"javascript:void 0","how":"foreground"})", PageReport::Invalid, WOD_UNKNOWN},
        {R"({"kind":"open","text":"http://x/","how":"save"})", PageReport::Invalid, WOD_UNKNOWN},
        {R"({"kind":"open","text":"http://x/"})", PageReport::Invalid, WOD_UNKNOWN},
        {R"({"kind":"status","text":5})", PageReport::Invalid, WOD_UNKNOWN},
        {"not json", PageReport::Invalid, WOD_UNKNOWN},
        {nullptr, PageReport::Invalid, WOD_UNKNOWN},
    };
    for (const Case& c : cases) {
        PageReport report = ParsePageReport(c.payload);
        EXPECT_EQ(c.kind, report.kind) << (c.payload ? c.payload : "null");
        if (c.kind == PageReport::Open) {
            EXPECT_EQ(c.disposition, report.disposition) << c.payload;
        }
    }
}

// The page can call the binding itself with texts of any size: they are cut on whole
// characters, a report beyond every cap is dropped unparsed, and a long address is not opened.
TEST(PageReports, LongTextsAreCutAndHugeReportsDropped) {
    std::string cyrillic;  // two bytes a character, after one byte: the cap falls inside one
    while (cyrillic.size() < MaxReportTextBytes * 2) cyrillic += u8"ж";
    PageReport title = ParsePageReport(("{\"kind\":\"title\",\"text\":\"a" + cyrillic + "\"}").c_str());
    EXPECT_EQ(PageReport::Title, title.kind);
    EXPECT_EQ(MaxReportTextBytes - 1, title.text.size());
    EXPECT_EQ(0, ("a" + cyrillic).compare(0, title.text.size(), title.text));

    std::string huge = "{\"kind\":\"tooltip\",\"text\":\"" + std::string(MaxReportBytes, 'x') + "\"}";
    EXPECT_EQ(PageReport::Invalid, ParsePageReport(huge.c_str()).kind);
    EXPECT_EQ("", ParsePageReport(huge.c_str()).text);

    std::string longAddress = "http://x/" + std::string(MaxReportTextBytes, 'p');
    EXPECT_EQ(PageReport::Invalid,
              ParsePageReport(("{\"kind\":\"open\",\"text\":\"" + longAddress + "\",\"how\":\"foreground\"}").c_str()).kind);
    longAddress.resize(MaxReportTextBytes);
    PageReport open = ParsePageReport(("{\"kind\":\"open\",\"text\":\"" + longAddress + "\",\"how\":\"foreground\"}").c_str());
    EXPECT_EQ(PageReport::Open, open.kind);
    EXPECT_EQ(longAddress, open.text);
}

TEST(PageReports, CssCursorsBecomeSystemCursors) {
    EXPECT_EQ(CT_HAND, CursorTypeForCss("pointer"));
    EXPECT_EQ(CT_IBEAM, CursorTypeForCss("text"));
    EXPECT_EQ(CT_EASTWESTRESIZE, CursorTypeForCss("col-resize"));
    EXPECT_EQ(CT_POINTER, CursorTypeForCss("default"));
    EXPECT_EQ(CT_POINTER, CursorTypeForCss("no-such-cursor"));
    EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), SystemCursor(CT_HAND));
    EXPECT_EQ(LoadCursorW(nullptr, IDC_IBEAM), SystemCursor(CT_IBEAM));
    EXPECT_NE(nullptr, SystemCursor(CT_POINTER));
    EXPECT_EQ(nullptr, SystemCursor(CT_NONE));
}

}  // namespace

namespace {

// A page's copy report is cut to its cap on a whole character; a missing payload is no text.
TEST(PageReports, CopiedTextIsCutOnAWholeCharacter) {
    using namespace devtools;
    EXPECT_EQ(u8"Привет, world", CopiedText(u8"Привет, world"));
    EXPECT_EQ("", CopiedText(nullptr));
    std::string huge = "a";
    while (huge.size() < MaxCopyBytes + 10) huge += u8"Ж";
    std::string cut = CopiedText(huge.c_str());
    EXPECT_EQ(MaxCopyBytes - 1, cut.size()) << "cut inside a character";
    EXPECT_EQ(0, cut.compare(cut.size() - 2, 2, u8"Ж"));
}

}  // namespace

namespace {

// The clipboard's text reaches the page script as one string literal, whatever it holds.
TEST(PageReports, PastedTextStaysOneStringLiteral) {
    using namespace devtools;
    EXPECT_EQ("globalThis.__orvelanePaste ? globalThis.__orvelanePaste(\"a\\\"); alert(1); (\\\"\\nb\\\\\") : 'elsewhere'",
              PasteExpression("a\"); alert(1); (\"\nb\\"));
    EXPECT_EQ(u8"globalThis.__orvelanePaste ? globalThis.__orvelanePaste(\"Привет\") : 'elsewhere'", PasteExpression(u8"Привет"));
}

}  // namespace
