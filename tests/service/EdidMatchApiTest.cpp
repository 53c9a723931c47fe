// POST /api/v1/edid/{input}/match in-process, before a switch in the test's hands: the set that
// suits one display's EDID (its bytes) or several (base64 in JSON) with its notes, applied to
// the input only when asked, and every EDID or body that cannot be taken refused with what and
// where, nothing sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "edid/DisplayMatch.h"
#include "edidjson/MatchJson.h"
#include "service/http/EdidUpload.h"
#include "service/http/HttpServer.h"
#include "service/base/Json.h"
#include "session/Request.h"
#include "support/Eventually.h"
#include "support/TestDisplays.h"
#include "tests/service/HttpClient.h"
#include "tests/service/InProcessService.h"

namespace {

using edidtest::Bytes;

// The content type decides how the body is read: this one means the raw EDID of one display, the
// next one a JSON list of base64 texts.
const Headers kBinaryBody{{"Content-Type", "application/octet-stream"}};
const Headers kJsonBody{{"Content-Type", "application/json"}};

// Built from a range and not as a C string, so the zero bytes inside an EDID do not end the text
// early.
std::string EdidText(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Three bytes at a time make 24 bits, read from the top as four groups of six. A shorter end is
// filled up with zero bits, and the characters that carry nothing of it become "=". The single
// byte 0x4D gives the bits 0x4D0000, so the groups 19 and 16, and "TQ==".
std::string EdidBase64(const Bytes& bytes) {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        const unsigned bits =
            bytes[at] << 16 | (left > 1 ? bytes[at + 1] << 8 : 0) | (left > 2 ? bytes[at + 2] : 0);
        // The shifts are 18, 12, 6 and 0. One byte left gives characters for i of 0 and 1, two
        // bytes for 0 to 2, three or more for all four.
        for (std::size_t i = 0; i < 4; ++i)
            text +=
                i <= std::min<std::size_t>(left, 3) ? kAlphabet[bits >> (18 - 6 * i) & 0x3F] : '=';
    }
    return text;
}

// The JSON is joined by hand without escaping, which works because the base64 alphabet has neither
// a quote nor a backslash. Order counts: the answers name the entries by place, "edid 1", "edid 2"
// and so on.
std::string EdidList(const std::vector<Bytes>& edids) {
    std::string list;
    for (const Bytes& edid : edids)
        list += (list.empty() ? "\"" : ", \"") + EdidBase64(edid) + "\"";
    return "{\"edids\": [" + list + "]}";
}

// What korvexctl edid match --json gives for the same displays under the same names.
Json::Value Matched(const std::vector<std::pair<std::string, Bytes>>& displays) {
    // The expectation is computed with the library's own functions, so the tests below check how a
    // request is read, named and answered, not whether the match itself is a good one.
    std::vector<NamedDisplay> named;
    for (const auto& [name, bytes] : displays)
        named.push_back({name, ReadDisplayEdid(bytes)});
    return edidjson::MatchToJson(MatchDisplays(named));
}

// std::nullopt marks a text that must be refused: padding left out, padding with data after it,
// "-" from the URL alphabet, a line break at the end, or nothing but padding. The row with zero
// bytes gives its length, as a C string would stop at the first of them.
TEST(Base64, TheStandardAlphabetWithItsPaddingAndNothingElse) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", ""},
        {"TQ==", "M"},
        {"TWE=", "Ma"},
        {"TWFu", "Man"},
        {"AP8A", std::string("\0\xff\0", 3)},
        {"TWFuTQ==", "ManM"},
        {"TWE", std::nullopt},
        {"TQ=a", std::nullopt},
        {"TQ==TWFu", std::nullopt},
        {"TW=u", std::nullopt},
        {"TW-u", std::nullopt},
        {"TWFu\n", std::nullopt},
        {"====", std::nullopt},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(service::DecodeBase64(text), bytes) << text;
}

// GoogleTest makes a new fixture for each test, so what the service has submitted by the end of a
// test comes from that test alone.
class EdidMatchApiTest : public testing::Test {
protected:
    // Returns once the whole reply is there. A request that waits for the switch must therefore
    // run on another thread than the one that answers for the switch.
    HttpReply Post(const std::string& target, const std::string& body, const Headers& headers) {
        return Http(service.HttpPort(), "POST", target, body, headers);
    }

    InProcessService service;
};

TEST_F(EdidMatchApiTest, OneDisplaysBytesOrSeveralInBase64GiveTheirSetAndNotesAndSendNothing) {
    struct Case {
        const char* name;
        std::string body;
        Headers headers;
        // The names are part of the expectation: a raw body is "edid", while a list is numbered
        // from 1 even when it holds a single display.
        std::vector<std::pair<std::string, Bytes>> displays;
    };
    // The last row writes the JSON type in other letter case and with a charset, which must be
    // taken like the plain one.
    const Case cases[] = {
        {"a 60 Hz television",
         EdidText(edidtest::Tv60Hz()),
         kBinaryBody,
         {{"edid", edidtest::Tv60Hz()}}},
        {"a DVI monitor",
         EdidText(edidtest::DviMonitor()),
         kBinaryBody,
         {{"edid", edidtest::DviMonitor()}}},
        {"a soundbar, in a list",
         EdidList({edidtest::Soundbar()}),
         kJsonBody,
         {{"edid 1", edidtest::Soundbar()}}},
        {"two televisions",
         EdidList({edidtest::Tv60Hz(), edidtest::Tv5060()}),
         kJsonBody,
         {{"edid 1", edidtest::Tv60Hz()}, {"edid 2", edidtest::Tv5060()}}},
        {"a television, a projector and a receiver",
         EdidList({edidtest::Tv4K(), edidtest::Projector(), edidtest::Receiver()}),
         {{"Content-Type", "Application/JSON; charset=utf-8"}},
         {{"edid 1", edidtest::Tv4K()},
          {"edid 2", edidtest::Projector()},
          {"edid 3", edidtest::Receiver()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = Post("/api/v1/edid/2/match", c.body, c.headers);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.Json(), Matched(c.displays));
    }
    // The common set of several is another than each one's own.
    EXPECT_NE(Matched({{"edid 1", edidtest::Tv60Hz()}, {"edid 2", edidtest::Tv5060()}})["settings"],
              Matched({{"edid 1", edidtest::Tv5060()}})["settings"]);
    // Checked once after all the cases, none of which has apply in its target.
    EXPECT_EQ(service.Submitted(), std::vector<std::string>{});
}

// With apply=1 the set goes to the input as PUT /api/v1/edid/{input} sends it, and the answer
// waits for the switch's.
TEST_F(EdidMatchApiTest, ApplyOneSendsTheMatchedSetToTheInputAndAnswersOnceTheSwitchHasIt) {
    const Json::Value matched =
        Matched({{"edid 1", edidtest::Tv60Hz()}, {"edid 2", edidtest::DviMonitor()}});
    // Worked out here a second time as the settings themselves, not as JSON, because the expected
    // frame is built from them.
    PortEdidConfig settings{};
    {
        std::vector<NamedDisplay> named{{"edid 1", ReadDisplayEdid(edidtest::Tv60Hz())},
                                        {"edid 2", ReadDisplayEdid(edidtest::DviMonitor())}};
        settings = MatchDisplays(named).settings;
    }
    // The session counts inputs from 0.
    const std::string frame = session::Request::ApplyEdid(2, settings).frame;
    const std::string body = EdidList({edidtest::Tv60Hz(), edidtest::DviMonitor()});
    // The same request is made twice, and the switch's answer decides the status: S0901L leads to
    // 200, S0900L to 502.
    for (const auto& [reply, status] : {std::pair{"S0901L", 200}, {"S0900L", 502}}) {
        SCOPED_TRACE(reply);
        // The POST does not return until the switch has answered, so it runs on its own thread
        // while this one plays the switch. Called directly, it would wait for an answer that the
        // lines below could not give.
        std::future<HttpReply> applied = std::async(std::launch::async, [&] {
            return Post("/api/v1/edid/3/match?apply=1", body, kJsonBody);
        });
        // The answer may only be given once the frame is out; before that there is no request for
        // it to belong to.
        ASSERT_TRUE(Eventually(
            [&] { return service.Run([&] { return service.Switch().InFlight(); }) == frame; }));
        service.Run([&] { service.Switch().Answer(reply); });
        const HttpReply answer = applied.get();
        EXPECT_EQ(answer.status, status) << answer.body;
        if (status == 200) {
            EXPECT_EQ(answer.Json(), matched);
        }
    }
    // With apply=0 no answer from the switch is needed, so this call can be made directly.
    EXPECT_EQ(Post("/api/v1/edid/3/match?apply=0", body, kJsonBody).status, 200);
    // Two frames, one for each round of the loop; the one that failed counts too, and apply=0
    // added none.
    EXPECT_EQ(service.Submitted(), (std::vector<std::string>{frame, frame}));
}

TEST_F(EdidMatchApiTest, WhatCannotBeMatchedIsRefusedWithWhatAndWhereAndNothingIsSent) {
    Bytes badSum = edidtest::Tv5060();
    // Byte 200 lies in the second 128-byte block. Raising it by one spoils that block's sum, and
    // the error points at the checksum, byte 127 of block 1, not at the byte changed.
    ++badSum[200];
    Bytes notEdid = edidtest::Tv60Hz();
    // Byte 3 belongs to the fixed header that every EDID begins with, where it is 0xFF.
    notEdid[3] = 0;
    Bytes cut = edidtest::Tv60Hz();
    // Byte 126 still announces one extension, so 2 blocks of 128 make 256 bytes, of which 200 are
    // left.
    cut.resize(200);
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        Headers headers;
        int status;
        std::string error;  // the start of it
    };
    // A body that would be accepted, so the rows using it can fail only for their type, query or
    // input.
    const std::string good = EdidList({edidtest::Tv60Hz()});
    // Several rows ask for apply=1 on purpose: they show that a request is refused before anything
    // goes to the switch. The body that is too large is one byte over the limit.
    const Case cases[] = {
        {"a checksum wrong", "/api/v1/edid/1/match", EdidList({edidtest::Tv60Hz(), badSum}),
         kJsonBody, 400, "edid 2: block 1, byte 127: the checksum is wrong"},
        {"not an EDID", "/api/v1/edid/1/match", EdidText(notEdid), kBinaryBody, 400,
         "edid: block 0, byte 3: not an EDID"},
        {"cut short", "/api/v1/edid/1/match", EdidText(cut), kBinaryBody, 400,
         "edid: block 0, byte 126: 1 extensions make 256 bytes, but there are 200"},
        {"an empty body", "/api/v1/edid/1/match", "", kBinaryBody, 400, "edid: block 0, byte 0"},
        {"not base64", "/api/v1/edid/1/match",
         "{\"edids\": [\"" + EdidBase64(edidtest::Tv60Hz()) + "\", \"not base64!\"]}", kJsonBody,
         400, "edid 2 is not base64"},
        {"no EDID in the list", "/api/v1/edid/1/match", R"({"edids": []})", kJsonBody, 400,
         "the body is {\"edids\": [BASE64, ...]}"},
        {"a member besides", "/api/v1/edid/1/match",
         "{\"edids\": [\"" + EdidBase64(edidtest::Tv60Hz()) + "\"], \"apply\": true}", kJsonBody,
         400, "the body is {\"edids\""},
        {"not a string", "/api/v1/edid/1/match", R"({"edids": [7]})", kJsonBody, 400,
         "the body is {\"edids\""},
        {"not JSON", "/api/v1/edid/1/match", "edids", kJsonBody, 400, "the body is not JSON: "},
        {"another type",
         "/api/v1/edid/1/match",
         good,
         {{"Content-Type", "text/plain"}},
         415,
         "the body is application/octet-stream"},
        {"no type", "/api/v1/edid/1/match", good, {}, 415, "the body is application/octet-stream"},
        {"apply neither 1 nor 0", "/api/v1/edid/1/match?apply=yes", good, kJsonBody, 400,
         "apply is 1 or 0, once"},
        {"apply twice", "/api/v1/edid/1/match?apply=1&apply=1", good, kJsonBody, 400,
         "apply is 1 or 0, once"},
        {"input 5", "/api/v1/edid/5/match?apply=1", good, kJsonBody, 404, "input \"5\""},
        {"beyond the API's body", "/api/v1/edid/1/match?apply=1",
         std::string(service::kMaxBodyBytes + 1, 'x'), kBinaryBody, 413, "the body is larger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = Post(c.target, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // rfind from position 0 can match only at the start, so it gives 0 when the error begins
        // with the expected text and npos otherwise.
        EXPECT_EQ(reply.Json()["error"].asString().rfind(c.error, 0), 0u) << reply.body;
    }
    EXPECT_EQ(service.Submitted(), std::vector<std::string>{});
}

}  // namespace
