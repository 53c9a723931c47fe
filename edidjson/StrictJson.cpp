/*
 * Parses JSON strictly in two passes. ParseStrictJson first runs Checker over the whole text,
 * which walks the grammar with a byte position and a stack of open brackets and throws a JsonError
 * at the first fault; what passes is then parsed by jsoncpp in strict mode, whose errors
 * ReaderError brings into the same "LINE:COLUMN: message" form. The order matters, because the
 * depth limit in Checker has to hold before jsoncpp, which reads nested values by recursion, sees
 * the text. Utf8Length serves the strings in Checker and is open to other callers.
 */
#include "edidjson/StrictJson.h"

#include <json/reader.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace edidjson {
namespace {

// "LINE:COLUMN" of a byte, line ends being LF, CR LF or CR, as jsoncpp counts them.
std::string Place(std::string_view text, std::size_t offset) {
    // The CR of a CR LF is passed over and its LF ends the line, so the pair counts once: in
    // "a\r\nb" the b at offset 3 is at 2:1.
    int line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] == '\n' || text[i] == '\r') {
            ++line;
            start = i + 1;
        }
    }
    return std::to_string(line) + ":" + std::to_string(offset - start + 1);
}

// jsoncpp's "* Line 2, Column 12\n  Syntax error: ...\n" as "2:12: Syntax error: ...".
std::string ReaderError(const std::string& errors) {
    int line = 0;
    int column = 0;
    if (std::sscanf(errors.c_str(), "* Line %d, Column %d", &line, &column) != 2)
        return "1:1: " + errors;
    // Takes the second line of jsoncpp's text without its indentation and drops whatever follows,
    // as the report can go on with more lines. Without a line end, find gives npos, and adding 1
    // wraps it to 0, which keeps the whole text.
    std::string message = errors.substr(errors.find('\n') + 1);
    message.erase(0, message.find_first_not_of(' '));
    message = message.substr(0, message.find('\n'));
    return std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

bool IsHexDigit(char ch) {
    return IsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// The grammar of RFC 8259, walked without recursion: jsoncpp reads what passes, and is left
// only the duplicate names and the kind of the top value to refuse. Its messages are kept
// where it has one for the same fault.
class Checker {
public:
    explicit Checker(std::string_view text) : m_text(text) {}

    // `want` says what may come next. A case that leaves the switch with break has completed a
    // value; one that uses continue still has a value or a first item ahead. For [1, 2] it goes
    // kValue, kFirstItem, kValue, kNextItem, kValue, kNextItem, and the closing bracket then
    // completes the array as a value of its own.
    void Check() {
        Want want = Want::kValue;
        for (;;) {
            SkipSpaces();
            switch (want) {
                case Want::kValue:
                    if (Peek() == '[' || Peek() == '{') {
                        Open(Peek());
                        want = m_open.back() == '[' ? Want::kFirstItem : Want::kFirstMember;
                        continue;
                    }
                    Scalar();
                    break;
                case Want::kFirstItem:
                    if (Peek() == ']') {
                        Close();
                        break;
                    }
                    want = Want::kValue;
                    continue;
                case Want::kNextItem:
                    if (Peek() == ',') {
                        ++m_at;
                        // Back to kValue and not to kFirstItem, so a ] straight after the comma is
                        // refused, as in [1,].
                        want = Want::kValue;
                        continue;
                    }
                    if (Peek() != ']')
                        Fault(m_at, "Missing ',' or ']' in array declaration");
                    Close();
                    break;
                case Want::kFirstMember:
                    if (Peek() == '}') {
                        Close();
                        break;
                    }
                    MemberName();
                    want = Want::kValue;
                    continue;
                case Want::kNextMember:
                    if (Peek() == ',') {
                        ++m_at;
                        SkipSpaces();
                        MemberName();
                        want = Want::kValue;
                        continue;
                    }
                    if (Peek() != '}')
                        Fault(m_at, "Missing ',' or '}' in object declaration");
                    Close();
                    break;
            }
            // A value is complete.
            if (m_open.empty()) {
                SkipSpaces();
                if (m_at != m_text.size())
                    Fault(m_at, "Extra non-whitespace after JSON value.");
                return;
            }
            // The bracket now on top belongs to the enclosing container: after the } in [{"a":1}]
            // it is [, so a comma or ] must follow.
            want = m_open.back() == '[' ? Want::kNextItem : Want::kNextMember;
        }
    }

private:
    enum class Want { kValue, kFirstItem, kNextItem, kFirstMember, kNextMember };

    // The byte at the place, or NUL at the end (a NUL in the text is refused as such).
    char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    bool AtEnd() const { return m_at >= m_text.size(); }

    // The byte at `offset` sets the column and can also replace the message: a / where a comma was
    // due is reported as a comment.
    [[noreturn]] void Fault(std::size_t offset, const std::string& message) const {
        std::string why = message;
        // Two things other readers take and this one does not are named for what they are.
        if (offset < m_text.size() && m_text[offset] == '\0')
            why = "A NUL byte is not JSON.";
        else if (offset < m_text.size() && m_text[offset] == '/')
            why = "Comments are not JSON.";
        throw JsonError(Place(m_text, offset) + ": " + why);
    }

    void SkipSpaces() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++m_at;
    }

    void Open(char bracket) {
        if (m_open.size() == static_cast<std::size_t>(kMaxJsonDepth))
            Fault(m_at,
                  "Nested deeper than " + std::to_string(kMaxJsonDepth) + " arrays and objects.");
        m_open.push_back(bracket);
        ++m_at;
    }

    void Close() {
        m_open.pop_back();
        ++m_at;
    }

    void MemberName() {
        if (Peek() != '"')
            Fault(m_at, "Missing '}' or object member name");
        String();
        SkipSpaces();
        if (Peek() != ':')
            Fault(m_at, "Missing ':' after object member name");
        ++m_at;
    }

    void Scalar() {
        const char first = Peek();
        if (first == '"') {
            String();
        } else if (first == '-' || IsDigit(first)) {
            Number();
        } else if (!Literal("true") && !Literal("false") && !Literal("null")) {
            Fault(m_at, "Syntax error: value, object or array expected.");
        }
    }

    // Moves on only when the word matches, so Scalar can try one word after another. What follows
    // the word is not looked at here: in truex the x is refused by the next step of Check.
    bool Literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    void Digits(const char* what) {
        if (!IsDigit(Peek()))
            Fault(m_at, std::string("A digit expected ") + what + ".");
        while (IsDigit(Peek()))
            ++m_at;
    }

    // A leading 0 may be followed by a point or an exponent but not by a digit: 0.5 and -0 pass,
    // 01 is refused at its zero.
    void Number() {
        if (Peek() == '-')
            ++m_at;
        if (Peek() == '0') {
            ++m_at;
            if (IsDigit(Peek()))
                Fault(m_at - 1, "A number with a leading zero.");
        } else {
            Digits("in the number");
        }
        if (Peek() == '.') {
            ++m_at;
            Digits("after the decimal point");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_at;
            if (Peek() == '+' || Peek() == '-')
                ++m_at;
            Digits("in the exponent");
        }
    }

    void String() {
        const std::size_t start = m_at++;
        for (;;) {
            if (AtEnd())
                Fault(start, "Missing '\"' at the end of the string.");
            // Unsigned, because a plain char may be signed and bytes from 0x80 up would then fall
            // under the test for control characters.
            const auto byte = static_cast<unsigned char>(Peek());
            if (byte == '"') {
                ++m_at;
                return;
            }
            if (byte < 0x20)
                Fault(m_at, "A control character in a string, not escaped.");
            if (byte == '\\') {
                Escape();
            } else if (byte >= 0x80) {
                Utf8();
            } else {
                ++m_at;
            }
        }
    }

    void Escape() {
        const std::size_t start = m_at++;
        const char kind = Peek();
        if (kind == 'u') {
            for (std::size_t i = 1; i <= 4; ++i) {
                if (m_at + i >= m_text.size() || !IsHexDigit(m_text[m_at + i]))
                    Fault(start, "Bad escape sequence in string");
            }
            m_at += 5;
            return;
        }
        if (std::string_view("\"\\/bfnrt").find(kind) == std::string_view::npos || AtEnd())
            Fault(start, "Bad escape sequence in string");
        ++m_at;
    }

    void Utf8() {
        const std::size_t length = Utf8Length(m_text.substr(m_at));
        if (length == 0)
            Fault(m_at, "Not UTF-8.");
        m_at += length;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::vector<char> m_open;
};

}  // namespace

std::size_t Utf8Length(std::string_view text) {
    if (text.empty())
        return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    // The lead byte gives the length and the top bits. 0x80 to 0xC1 and 0xF5 upward start no
    // character: they are continuation bytes, overlong forms of ASCII or beyond U+10FFFF. For E2
    // 82 AC the point grows from 0x2 to 0x82 to 0x20AC.
    std::uint32_t point = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (next & 0x3F);
    }
    // The lead byte alone lets some bad forms through: E0 80 80 is an overlong 0, and F4 90 80 80
    // gives 0x110000.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
        (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return 0;
    return length;
}

Json::Value ParseStrictJson(std::string_view text) {
    Checker(text).Check();
    Json::CharReaderBuilder builder;
    // strictMode makes jsoncpp refuse repeated member names and a top value that is neither an
    // array nor an object, which Checker does not test.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        // The JsonError thrown here is no Json::Exception, so the handler below lets it through
        // with its place.
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
            throw JsonError(ReaderError(errors));
    } catch (const Json::Exception& error) {
        // Not expected after the check; still a document refused, never an error of the reader.
        throw JsonError(std::string("1:1: ") + error.what());
    }
    return value;
}

}  // namespace edidjson
