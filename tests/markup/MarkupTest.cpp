/*
 * Tests CMarkup, a cursor over a wide-character XML document that keeps a main position and a
 * child position under it. SetDoc or the constructor parses the text and gives a well-formedness
 * verdict. FindElem moves the main position forward among siblings at the current level, and
 * FindChildElem moves the child position forward among the main element's children. IntoElem
 * descends a level and OutOfElem returns to the parent. Searches only look forward from the
 * current position, and a failed search moves nothing. Further cases cover character data and
 * attribute decoding, verdicts on malformed input, and parsing that hostile entity declarations or
 * deep nesting must not blow up.
 */
#include "Markup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace {

// Comments, unrelated elements and a second liblist test that the walk skips them. The first lib
// holds a pvid both before and after algid, to show the child search never goes back.
const wchar_t* kKeyList =
    L"<?xml version=\"1.0\"?>\n"
    L"<!-- leading comment -->\n"
    L"<authinfo a=\"1\">\n"
    L"  <other/>\n"
    L"  <liblist>\n"
    L"    <lib type=\"SKF\"><pvid val=\"early\"/><algid val=\"SHA1\"/><pvid val=\"late\"/></lib>\n"
    L"    <!-- <lib type=\"commented\"/> -->\n"
    L"    <skip/>\n"
    L"    <lib type=\"P11\"/>\n"
    L"  </liblist>\n"
    L"  <liblist><lib type=\"second-list\"/></liblist>\n"
    L"</authinfo>\n";

TEST(MarkupCursor, WalksTheKeyListTheWayTheToolkitDoes) {
    CMarkup xml;
    ASSERT_TRUE(xml.SetDoc(kKeyList));
    ASSERT_TRUE(xml.FindElem(L"authinfo"));
    EXPECT_EQ(xml.GetAttrib(L"a"), L"1");
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem(L"liblist"));

    std::wstring types;
    // Each pass: FindChildElem finds the next lib, IntoElem makes it the main position, and
    // OutOfElem returns to liblist with that lib as the child position. The next search therefore
    // continues after it.
    while (xml.FindChildElem(L"lib")) {
        ASSERT_TRUE(xml.IntoElem());
        types += xml.GetAttrib(L"type") + L";";
        if (xml.FindChildElem(L"algid")) {
            EXPECT_EQ(xml.GetChildAttrib(L"val"), L"SHA1");
            // The child search continues after algid: the earlier pvid is not seen.
            ASSERT_TRUE(xml.FindChildElem(L"pvid"));
            EXPECT_EQ(xml.GetChildAttrib(L"val"), L"late");
        }
        ASSERT_TRUE(xml.OutOfElem());
    }
    // Comments and other children are skipped; the second liblist is never entered.
    EXPECT_EQ(types, L"SKF;P11;");
    // After the loop the main position is still the first liblist.
    EXPECT_EQ(xml.GetTagName(), L"liblist");
}

TEST(MarkupCursor, OutOfElemResumesAfterTheElementLeft) {
    CMarkup xml(L"<r><a n=\"1\"/><b/><a n=\"2\"/><a n=\"3\"/></r>");
    ASSERT_TRUE(xml.FindElem(L"r"));
    ASSERT_TRUE(xml.FindChildElem(L"a"));
    // The second search yields n=2 because the child search resumes after the first a.
    ASSERT_TRUE(xml.FindChildElem(L"a"));
    EXPECT_EQ(xml.GetChildAttrib(L"n"), L"2");
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_EQ(xml.GetAttrib(L"n"), L"2");
    EXPECT_FALSE(xml.FindElem(L"b"));      // b lies before the main position
    EXPECT_EQ(xml.GetAttrib(L"n"), L"2");  // a failed search moves nothing
    ASSERT_TRUE(xml.OutOfElem());
    ASSERT_TRUE(xml.FindChildElem(L"a"));
    EXPECT_EQ(xml.GetChildAttrib(L"n"), L"3");
    EXPECT_FALSE(xml.FindChildElem(L"a"));
    ASSERT_TRUE(xml.OutOfElem() == false);  // already at the top level
}

TEST(MarkupCursor, PositionsAndNamesAreCaseSensitive) {
    CMarkup xml(L"<Root Attr=\"x\"><Child/></Root>");
    EXPECT_FALSE(xml.FindElem(L"root"));
    ASSERT_TRUE(xml.FindElem(L"Root"));
    // Attribute names are matched case-sensitively as well.
    EXPECT_EQ(xml.GetAttrib(L"attr"), L"");
    EXPECT_EQ(xml.GetAttrib(L"Attr"), L"x");
    EXPECT_EQ(xml.GetAttrib(L"missing"), L"");
    // A null attribute name yields empty text rather than failing.
    EXPECT_EQ(xml.GetAttrib(nullptr), L"");
    EXPECT_FALSE(xml.FindChildElem(L"child"));
    EXPECT_TRUE(xml.FindChildElem(L"Child"));
    EXPECT_EQ(xml.GetChildTagName(), L"Child");
}

TEST(MarkupCursor, FindChildElemWithoutMainPositionTakesTheFirstElement) {
    CMarkup xml(L"<r><c v=\"1\"/></r>");
    // With no main position yet, the child search first takes the root r as main.
    ASSERT_TRUE(xml.FindChildElem(L"c"));
    EXPECT_EQ(xml.GetTagName(), L"r");
    EXPECT_EQ(xml.GetChildAttrib(L"v"), L"1");
}

TEST(MarkupCursor, IntoElemWithoutMainPositionFails) {
    CMarkup xml(L"<r/>");
    EXPECT_FALSE(xml.IntoElem());
    EXPECT_FALSE(xml.OutOfElem());
    // FindElem with no name matches any element.
    ASSERT_TRUE(xml.FindElem());
    EXPECT_TRUE(xml.IntoElem());
    // r has no children, so searching inside it fails, yet leaving still lands back on r.
    EXPECT_FALSE(xml.FindElem());
    EXPECT_TRUE(xml.OutOfElem());
    EXPECT_EQ(xml.GetTagName(), L"r");
}

struct DataCase {
    const char* name;
    const wchar_t* doc;
    const wchar_t* data;
};

// Lets gtest print a case by its name instead of by its raw fields.
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

class MarkupData : public testing::TestWithParam<DataCase> {};

TEST_P(MarkupData, ReadsCharacterData) {
    CMarkup xml;
    // A failing parse reports only the length of the error text.
    ASSERT_TRUE(xml.SetDoc(GetParam().doc)) << xml.GetError().size();
    ASSERT_TRUE(xml.FindElem());
    EXPECT_EQ(xml.GetData(), GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupData,
    testing::Values(DataCase{"Plain", L"<a>plain</a>", L"plain"},
                    DataCase{"PredefinedEntities", L"<a>&lt;&gt;&amp;&apos;&quot;</a>", L"<>&'\""},
                    DataCase{"CharacterReferences", L"<a>&#x4E2D;&#25991;</a>", L"\u4e2d\u6587"},
                    DataCase{"CdataIsLiteral", L"<a><![CDATA[<not> &amp; parsed]]></a>", L"<not> &amp; parsed"},
                    DataCase{"CommentsDropped", L"<a>x<!-- hidden -->y</a>", L"xy"},
                    DataCase{"NonAscii", L"<a>\u4e2d\u6587</a>", L"\u4e2d\u6587"},
                    DataCase{"MixedContentHasNoData", L"<a>text<b/>more</a>", L""}, DataCase{"Empty", L"<a/>", L""}),
    [](const testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

TEST(MarkupData, ChildDataAndAttributeEscapes) {
    // The attribute value decodes &amp; to & and &#65; to A.
    CMarkup xml(L"<r><c v=\"a&amp;b&#65;\">inner</c></r>");
    ASSERT_TRUE(xml.FindChildElem(L"c"));
    EXPECT_EQ(xml.GetChildData(), L"inner");
    EXPECT_EQ(xml.GetChildAttrib(L"v"), L"a&bA");
}

struct FormCase {
    const char* name;
    const wchar_t* doc;
    bool wellFormed;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class MarkupWellFormed : public testing::TestWithParam<FormCase> {};

TEST_P(MarkupWellFormed, Verdict) {
    CMarkup xml;
    // The return of SetDoc, IsWellFormed and an empty error text must all agree with the expected
    // verdict.
    EXPECT_EQ(xml.SetDoc(GetParam().doc), GetParam().wellFormed);
    EXPECT_EQ(xml.IsWellFormed(), GetParam().wellFormed);
    EXPECT_EQ(xml.GetError().empty(), GetParam().wellFormed);
}

// A DOCTYPE before the root is accepted; empty, null and whitespace-only input all fail for lack
// of a root element.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupWellFormed,
    testing::Values(FormCase{"SingleEmptyRoot", L"<a/>", true},
                    FormCase{"Declaration", L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true},
                    FormCase{"ExternalDoctypeIgnored", L"<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a>x</a>", true},
                    FormCase{"CommentsAround", L"<!-- c --><a/><!-- d -->\n", true}, FormCase{"Empty", L"", false},
                    FormCase{"Null", nullptr, false}, FormCase{"Blank", L"   ", false},
                    FormCase{"Unclosed", L"<a>", false}, FormCase{"MismatchedEnd", L"<a></b>", false},
                    FormCase{"TwoRoots", L"<a/><b/>", false}, FormCase{"TextBeforeRoot", L"text<a/>", false},
                    FormCase{"TextAfterRoot", L"<a/>tail", false},
                    FormCase{"DuplicateAttribute", L"<r><a x=\"1\" x=\"2\"/></r>", false},
                    FormCase{"UnquotedAttribute", L"<a x=1/>", false},
                    FormCase{"Interleaved", L"<a><b></a></b>", false}),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST(MarkupWellFormed, BrokenDocumentOffersNoElements) {
    // The missing </authinfo> breaks the document, and a broken document yields no element even
    // though its start tags are present.
    CMarkup xml(L"<authinfo><liblist><lib/></liblist>");
    EXPECT_FALSE(xml.IsWellFormed());
    EXPECT_FALSE(xml.FindElem(L"authinfo"));
}

TEST(MarkupWellFormed, SetDocReplacesTheDocumentAndResetsTheCursor) {
    CMarkup xml(L"<a><b/></a>");
    ASSERT_TRUE(xml.FindElem(L"a"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.SetDoc(L"<c/>"));
    // b belonged to the old document; after SetDoc the cursor starts at the top of the new one.
    EXPECT_FALSE(xml.FindElem(L"b"));
    EXPECT_TRUE(xml.FindElem(L"c"));
}

// Declared entities are never expanded and nothing outside the document is read.
TEST(MarkupEntities, EntityDeclarationsAreNotExpanded) {
    // Each lolN is ten references to the level below, so &lol9; would expand to 10^9 copies of
    // "lol". ext names an outside file.
    std::wstring doc = L"<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        doc += L" <!ENTITY lol" + std::to_wstring(i) + L" \"";
        for (int k = 0; k < 10; ++k) doc += L"&lol" + (i == 1 ? std::wstring() : std::to_wstring(i - 1)) + L";";
        doc += L"\">\n";
    }
    doc += L" <!ENTITY ext SYSTEM \"file:///etc/passwd\">\n]>\n<lolz v=\"&lol9;\">&lol9;&ext;</lolz>";

    const auto start = std::chrono::steady_clock::now();
    CMarkup xml;
    const bool wellFormed = xml.SetDoc(doc);
    // Parsing must finish within two seconds, which full expansion could not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Either outcome passes: rejecting the declarations, or accepting them and leaving each
    // reference as literal text.
    if (wellFormed) {
        ASSERT_TRUE(xml.FindElem(L"lolz"));
        EXPECT_EQ(xml.GetAttrib(L"v"), L"&lol9;");
        EXPECT_EQ(xml.GetData(), L"&lol9;&ext;");
    } else {
        EXPECT_FALSE(xml.FindElem(L"lolz"));
    }
}

TEST(MarkupEntities, DeepNestingAndLargeDocumentsParseWithoutRecursionLimits) {
    std::wstring doc;
    // 20000 nested levels check that depth alone does not make parsing fail.
    const int depth = 20000;
    for (int i = 0; i < depth; ++i) doc += L"<e>";
    for (int i = 0; i < depth; ++i) doc += L"</e>";
    CMarkup xml;
    EXPECT_TRUE(xml.SetDoc(doc));
    int seen = 0;
    while (xml.FindElem(L"e") && xml.IntoElem()) ++seen;
    EXPECT_EQ(seen, depth);
}

}  // namespace
