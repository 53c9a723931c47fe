// The JSON the service takes: strict documents, route sets, and what counts as text for a name.
#include <gtest/gtest.h>

#include <string>

#include "service/base/Json.h"
#include "service/state/RouteSet.h"

namespace {

using service::BadInput;
using service::RouteSet;

// The outermost value has to be an array or an object, so a bare number or string is refused
// although it is valid JSON. The text with the NUL is given its length, 8 + 1 + 8 = 17, because a
// plain literal would end at the NUL and leave a document that is taken. The 1001 brackets are
// closed again, so only their depth can be the reason for the refusal.
TEST(ParseJson, OnlyOneStrictDocumentIsTaken) {
    EXPECT_EQ(service::ParseJson(R"({"1": 3})")["1"].asInt(), 3);
    EXPECT_TRUE(service::ParseJson("[]").isArray());
    // A second value of a key would silently win over the first; what follows a NUL would
    // not be read at all; nesting a thousand deep would end the service.
    const std::string refused[] = {R"({"1": 3, "1": 4})",
                                   R"({"1": 3} {"2": 4})",
                                   R"({"1": 3} x)",
                                   R"({"1": 3,})",
                                   R"({'1': 3})",
                                   "3",
                                   "\"3\"",
                                   "",
                                   "{",
                                   std::string("{\"1\": 3}\0{\"1\": 4}", 17),
                                   R"({"1": 3 /* three */})",
                                   R"({"1": 03})",
                                   std::string(1001, '[') + std::string(1001, ']')};
    // Only the first 40 characters are printed, as the nested case is 2002 long.
    for (const std::string& text : refused)
        EXPECT_THROW(service::ParseJson(text), BadInput) << text.substr(0, 40);
}

TEST(ParseJson, AnErrorSaysWhereItIs) {
    try {
        service::ParseJson("{\n  \"1\": x\n}");
        FAIL() << "taken";
    } catch (const BadInput& error) {
        // Line and column count from 1: on the second line two spaces, the key with its quotes,
        // the colon and a space fill columns 1 to 7, so x stands at 8. Only the start of the
        // message is compared, which leaves the parser's wording free.
        EXPECT_EQ(std::string(error.what()).rfind("2:8: ", 0), 0u) << error.what();
    }
}

// An empty set can stand for a refusal because the empty object is itself refused, so no accepted
// case needs it.
struct RouteSetCase {
    const char* json;
    RouteSet routes;  // empty: refused
};

// Keys must match exactly, so "01" and "1 " are not output 1. 4294967299 is 2^32 + 3 and would
// pass as input 3 if it were cut to 32 bits. One bad route refuses the whole set, as with output 2
// in the last case.
TEST(RouteSetJson, OutputsAndInputsOneToFourAsWholeNumbers) {
    const RouteSetCase cases[] = {
        {R"({"1": 3})", {{1, 3}}},
        {R"({"4": 1, "1": 2})", {{1, 2}, {4, 1}}},
        {R"({"1": 1, "2": 2, "3": 3, "4": 4})", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {R"({})", {}},
        {R"({"5": 1})", {}},
        {R"({"0": 1})", {}},
        {R"({"01": 1})", {}},
        {R"({"1 ": 1})", {}},
        {R"({"one": 1})", {}},
        {R"({"1": 0})", {}},
        {R"({"1": 5})", {}},
        {R"({"1": -1})", {}},
        {R"({"1": "3"})", {}},
        {R"({"1": 2.5})", {}},
        {R"({"1": true})", {}},
        {R"({"1": null})", {}},
        {R"({"1": [3]})", {}},
        {R"({"1": 4294967299})", {}},
        {R"([3])", {}},
        {R"({"1": 3, "2": 0})", {}},
    };
    for (const RouteSetCase& c : cases) {
        SCOPED_TRACE(c.json);
        // Parsed outside EXPECT_THROW, so a case that is not even valid JSON fails the test
        // instead of passing as a refused route set.
        const Json::Value value = service::ParseJson(c.json);
        if (c.routes.empty()) {
            EXPECT_THROW(service::ReadRouteSet(value), BadInput);
            continue;
        }
        const RouteSet routes = service::ReadRouteSet(value);
        EXPECT_EQ(routes, c.routes);
        // Writing the set out and reading it back must give the same routes.
        EXPECT_EQ(service::ReadRouteSet(service::RouteSetJson(routes)), routes);
    }
}

TEST(RouteSetJson, ARefusalNamesTheOutputAtFault) {
    try {
        // Output 1 is valid here, so the message has to name the second route and not simply the
        // first.
        service::ReadRouteSet(service::ParseJson(R"({"1": 3, "2": "three"})"));
        FAIL() << "taken";
    } catch (const BadInput& error) {
        EXPECT_EQ(std::string(error.what()),
                  "output 2: the input must be a whole number 1 to 4, not \"three\"");
    }
}

// The text is a std::string so that a case can hold a NUL, which would end a plain C string.
struct TextCase {
    const char* name;
    std::string text;
    bool clean;
};

// The cases sit on both sides of each limit: C2 9F is the last C1 control and C2 A0 the first
// character after it; F4 8F BF BF is U+10FFFF and F4 90 80 80 one beyond. Overlong forms spell a
// character in more bytes than it needs, as C0 AF does for the slash. Empty text passes, so a
// minimum length has to be checked elsewhere.
TEST(CleanText, IsValidUtf8WithoutControlCharacters) {
    const TextCase cases[] = {
        {"empty", "", true},
        {"ASCII", "Blu-ray 2", true},
        {"two bytes", "Caf\xC3\xA9", true},
        {"three bytes", "\xE6\x98\xA0\xE5\x86\x99", true},
        {"four bytes", "\xF0\x9F\x8E\xAC", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"last before the surrogates", "\xED\x9F\xBF", true},
        {"first after the surrogates", "\xEE\x80\x80", true},
        {"tab", "a\tb", false},
        {"line end", "a\nb", false},
        {"NUL", std::string("a\0b", 3), false},
        {"DEL", "a\x7F", false},
        {"C1 control NEL", "\xC2\x85", false},
        {"C1 control, last", "\xC2\x9F", false},
        {"first after C1", "\xC2\xA0", true},
        {"lone continuation byte", "\xA9", false},
        {"cut two-byte form", "Caf\xC3", false},
        {"cut four-byte form", "\xF0\x9F\x8E", false},
        {"continuation missing", "\xE6\x41\x41", false},
        {"overlong slash, two bytes", "\xC0\xAF", false},
        {"overlong C1 lead", "\xC1\xBF", false},
        {"overlong, three bytes", "\xE0\x80\xAF", false},
        {"overlong, four bytes", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80", false},
        {"lead byte F8", "\xF8\x88\x80", false},
        {"lead byte FE", "\xFE\x80\x80", false},
        {"lead byte FF", "\xFF\xBF\xBF", false},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(service::IsCleanText(c.text), c.clean) << c.name;
}

}  // namespace
