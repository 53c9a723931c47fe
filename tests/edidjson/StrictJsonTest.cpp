// The strict JSON reader: RFC 8259 documents are taken, and what lenient readers let through is
// refused with the place of the fault; no document, however deep, ends the program.
#include <gtest/gtest.h>

#include <string>

#include "edidjson/StrictJson.h"

namespace {

using edidjson::JsonError;
using edidjson::ParseStrictJson;

// One row of the table below: a document and what the reader must say to it.
struct JsonCase {
    const char* name;
    // A std::string because some texts contain NUL bytes, where a plain C string would end. Those
    // rows pass the length explicitly: 7 characters, the NUL and 7 more make 15.
    std::string text;
    const char* refusal;  // the whole message; nullptr: taken
};

// Arrays nested `depth` times and properly closed: 2 gives "[[]]".
std::string Nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(StrictJson, TakesRfc8259AndRefusesWhatLenientReadersTake) {
    const JsonCase cases[] = {
        {"an object", R"({"a": [1, -0.5e+3, true, false, null, "x\"\u00e9\/"]})", nullptr},
        {"an empty array", " [ ]\r\n", nullptr},
        {"UTF-8 of every length", "[\"\xC3\xA9\xE6\x98\xA0\xF0\x9F\x8E\xAC\"]", nullptr},
        {"64 deep", Nested(64), nullptr},
        {"65 deep", Nested(65), "1:65: Nested deeper than 64 arrays and objects."},
        {"1001 deep", Nested(1001), "1:65: Nested deeper than 64 arrays and objects."},
        {"1001 deep, unclosed", std::string(1001, '{'), "1:2: Missing '}' or object member name"},
        {"text after a NUL", std::string("{\"a\":1}\0{\"b\":2}", 15),
         "1:8: A NUL byte is not JSON."},
        {"a NUL at the end", std::string("[1]\0", 4), "1:4: A NUL byte is not JSON."},
        {"a NUL in a string", std::string("[\"a\0b\"]", 7), "1:4: A NUL byte is not JSON."},
        {"a comment after a value", "{\"a\": 1 /* one */}", "1:9: Comments are not JSON."},
        {"a comment between items", "[1 // one\n, 2]", "1:4: Comments are not JSON."},
        {"a comment at the end", "[1]\n// end", "2:1: Comments are not JSON."},
        {"text after the value", "{\"a\": 1} {}", "1:10: Extra non-whitespace after JSON value."},
        {"a trailing comma", "[1,\n 2,]", "2:4: Syntax error: value, object or array expected."},
        {"a member's trailing comma", "{\"a\": 1,}", "1:9: Missing '}' or object member name"},
        {"a duplicate name", R"({"a": 1, "a": 2})", "1:10: Duplicate key: 'a'"},
        {"a duplicate name, escaped", R"({"a": 1, "\u0061": 2})", "1:10: Duplicate key: 'a'"},
        {"a leading zero", "[01]", "1:2: A number with a leading zero."},
        {"a negative leading zero", "[-01]", "1:3: A number with a leading zero."},
        {"a bare minus", "[-]", "1:3: A digit expected in the number."},
        {"a plus sign", "[+1]", "1:2: Syntax error: value, object or array expected."},
        {"no digit after the point", "[1.]", "1:4: A digit expected after the decimal point."},
        {"no digit before the point", "[.5]",
         "1:2: Syntax error: value, object or array expected."},
        {"no digit in the exponent", "[1e+]", "1:5: A digit expected in the exponent."},
        {"NaN", "[NaN]", "1:2: Syntax error: value, object or array expected."},
        {"a raw tab in a string", "[\"a\tb\"]",
         "1:4: A control character in a string, not escaped."},
        {"a raw line end in a string", "[\"a\nb\"]",
         "1:4: A control character in a string, not escaped."},
        {"an unknown escape", R"(["\x41"])", "1:3: Bad escape sequence in string"},
        {"a short \\u escape", R"(["\u00e"])", "1:3: Bad escape sequence in string"},
        {"single quotes", "['a']", "1:2: Syntax error: value, object or array expected."},
        {"a byte order mark", "\xEF\xBB\xBF[1]",
         "1:1: Syntax error: value, object or array expected."},
        {"a lone continuation byte", "[\"\x80\"]", "1:3: Not UTF-8."},
        {"an overlong form", "[\"\xC0\xAF\"]", "1:3: Not UTF-8."},
        {"a surrogate", "[\"\xED\xA0\x80\"]", "1:3: Not UTF-8."},
        {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]", "1:3: Not UTF-8."},
        {"a cut sequence", "[\"\xE6\x98\"]", "1:3: Not UTF-8."},
        {"an unclosed string", "[\"abc", "1:2: Missing '\"' at the end of the string."},
        {"a name without its colon", R"({"a" 1})", "1:6: Missing ':' after object member name"},
        {"items without a comma", "[1 2]", "1:4: Missing ',' or ']' in array declaration"},
        {"members without a comma", R"({"a": 1 "b": 2})",
         "1:9: Missing ',' or '}' in object declaration"},
        {"a word", "[tru]", "1:2: Syntax error: value, object or array expected."},
        {"nothing", "", "1:1: Syntax error: value, object or array expected."},
        {"a number at the top", "3",
         "1:1: A valid JSON document must be either an array or an object value."},
        {"a line count over CR LF", "[1,\r\n2,\r\n]",
         "3:1: Syntax error: value, object or array expected."},
    };
    for (const JsonCase& c : cases) {
        // Adds the row's name to a failure, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        // Here it only matters that nothing is thrown; the test below looks at the values.
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(ParseStrictJson(c.text));
            continue;
        }
        try {
            ParseStrictJson(c.text);
            // Reached only if the reader threw nothing. It does not end the test, so the remaining
            // rows still run.
            ADD_FAILURE() << "taken";
        } catch (const JsonError& error) {
            // Compares the characters of the whole message, so a change of wording in the reader
            // has to be made in the table too.
            EXPECT_STREQ(error.what(), c.refusal);
        }
    }
}

TEST(StrictJson, TheValuesAreThoseOfTheText) {
    const Json::Value value = ParseStrictJson(R"({"a": [1, "\u00e9"], "b": {"c": null}})");
    EXPECT_EQ(value["a"][0].asInt(), 1);
    // U+00E9 comes back as its two UTF-8 bytes.
    EXPECT_EQ(value["a"][1].asString(), "\xC3\xA9");
    EXPECT_TRUE(value["b"]["c"].isNull());
    // Offsets count from 0 in the source text, with the escape at its written length of six: the
    // brace that opens the value of "b" is character 26.
    EXPECT_EQ(value["b"].getOffsetStart(), 26);
}

}  // namespace
