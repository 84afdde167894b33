// The code vocabulary (VekErrorCodes.h) read as its source: each code has one name,
// and every general code, the family the toolkit reports, has its text in the
// message table, so a named code never reaches a user as "unknown error".
#include "VekErrorCodes.h"
#include "VekUsbKeyErrorMessage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

struct NamedCode {
    std::string name;
    ULONG value;
};

// Every declaration of the header; a line of another shape fails the reading, so no
// code can hide from the checks below.
std::vector<NamedCode> readVocabulary() {
    std::ifstream header(VEK_ERROR_CODES_HEADER);
    EXPECT_TRUE(header) << VEK_ERROR_CODES_HEADER;
    const std::regex declaration(R"(inline constexpr ULONG (k\w+) = 0x([0-9A-F]{8})UL;(\s*//.*)?)");
    std::vector<NamedCode> codes;
    std::string line;
    while (std::getline(header, line)) {
        if (line.find("constexpr") == std::string::npos) continue;
        std::smatch m;
        if (!std::regex_match(line, m, declaration)) {
            ADD_FAILURE() << "not a code declaration: " << line;
            continue;
        }
        codes.push_back({m[1], std::stoul(m[2], nullptr, 16)});
    }
    return codes;
}

TEST(ErrorCodes, EachCodeHasOneName) {
    const std::vector<NamedCode> codes = readVocabulary();
    ASSERT_FALSE(codes.empty());
    std::map<std::string, ULONG> byName;
    std::map<ULONG, std::string> byValue;
    for (const NamedCode& code : codes) {
        EXPECT_TRUE(byName.emplace(code.name, code.value).second) << code.name << " declared twice";
        const auto named = byValue.emplace(code.value, code.name);
        EXPECT_TRUE(named.second) << code.name << " and " << named.first->second << " name one code";
    }
    // The reading sees what the compiler sees.
    EXPECT_EQ(byName.at("kCertNotFound"), VekError::kCertNotFound);
    EXPECT_EQ(byName.at("kPipeNoReply"), VekError::kPipeNoReply);
}

TEST(ErrorCodes, EveryGeneralCodeHasItsRowInTheMessageTable) {
    size_t general = 0;
    for (const NamedCode& code : readVocabulary()) {
        if ((code.value >> 16) != 0xE000) continue;
        ++general;
        EXPECT_NE(CVEKErrorMessage::FindText(code.value), nullptr) << code.name << " has no text";
    }
    EXPECT_GT(general, 0u);
}

}  // namespace
