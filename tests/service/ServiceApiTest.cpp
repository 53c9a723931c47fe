// korvexd's HTTP API against the switch emulator: each request's status and body, and what
// reached the switch; a refused request sends nothing. EDID documents are those of korvexctl.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "tests/service/ServiceFixture.h"

namespace {

using Wires = std::vector<std::string>;

// Runs tables of requests against the service and compares both sides of it: the answer the client
// gets and the frames that go out on the line. Check sends each row inside Wire, which gives back
// the frames the request caused, so an empty list proves that nothing was sent. The rows of a
// table share one service and one switch, so a later row builds on what the earlier ones changed.
// Where korvexctl offers the same function, its files and messages are the measure for the API's.
// Every test calls Start before its first request.
struct ApiCase {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    int status;
    // The frames expected, in the order they are sent; an empty list means the request must not
    // reach the switch.
    Wires wire;
    const char* answer = nullptr;  // the JSON answered, when it is checked whole
    const char* allow = nullptr;   // the Allow header of a 405
};

// Adds to the service fixture a way to run korvexctl beside the HTTP requests and a runner for
// tables of cases.
class ServiceApiTest : public ServiceTest {
protected:
    // korvexctl through the service's line share.
    ChildRun Korvexctl(std::vector<std::string> args, const std::string& input = {}) const {
        // The program and its port go before the caller's arguments, so a test writes only the
        // command, such as {"route", "3", "4"}.
        args.insert(args.begin(), {KORVEXCTL, "--port", service->LineShareUrl()});
        return RunChild(args, EnvironmentWithoutDisplay(), input);
    }

    // The checks use EXPECT, so a row that fails does not stop those after it; SCOPED_TRACE puts
    // the row's name on each failure.
    void Check(const std::vector<ApiCase>& cases) const {
        for (const ApiCase& c : cases) {
            SCOPED_TRACE(c.name);
            HttpReply reply;
            EXPECT_EQ(Wire([&] { reply = Api(c.method, c.target, c.body); }), c.wire);
            EXPECT_EQ(reply.status, c.status) << reply.body << reply.error;
            if (c.answer != nullptr) {
                EXPECT_EQ(reply.Json(), JsonOf(c.answer)) << reply.body;
            }
            if (c.allow != nullptr) {
                EXPECT_EQ(reply.Header("Allow"), c.allow);
            }
            // Holds for every refusal in every table, so the rows need not ask for it: the body is
            // JSON with an error text that is not empty.
            if (reply.status >= 400) {
                EXPECT_EQ(reply.Header("Content-Type"), "application/json");
                EXPECT_TRUE(reply.Json()["error"].isString()) << reply.body;
                EXPECT_NE(reply.Json()["error"].asString(), "") << reply.body;
            }
        }
    }
};

TEST_F(ServiceApiTest, RoutesGoOutInOutputOrderAndBadBodiesSendNothing) {
    Start();
    // The unknown member "note" would be a reason for 400, but the body's size is what decides:
    // 413 is expected.
    std::string large = R"({"1": 3, "note": ")" + std::string(std::size_t{70} * 1024, 'x') + "\"}";
    // In a frame the output comes first, and both numbers count from 0: {"1": 3} goes out as SW 00
    // 02L. The answer gives the routes of all outputs, so 3 and 4 show what the switch began with.
    // The order of the keys does not matter: {"4": 1, "3": 2} sends output 3 first. A body is
    // judged whole before anything is sent, so {"1": 2, "2": 5} does not send its good first
    // route.
    Check({
        {"state", "GET", "/api/v1/state", "", 200, {}},
        {"two outputs to input 3",
         "PUT",
         "/api/v1/routes",
         R"({"1": 3, "2": 3})",
         200,
         {"SW 00 02L", "SW 01 02L"},
         R"({"routes": {"1": 3, "2": 3, "3": 3, "4": 4}})"},
        {"given out of order",
         "PUT",
         "/api/v1/routes",
         R"({"4": 1, "3": 2})",
         200,
         {"SW 02 01L", "SW 03 00L"},
         R"({"routes": {"1": 3, "2": 3, "3": 2, "4": 1}})"},
        {"read",
         "POST",
         "/api/v1/routes/read",
         "",
         200,
         {"SR 04 L"},
         R"({"routes": {"1": 3, "2": 3, "3": 2, "4": 1}})"},
        {"not JSON", "PUT", "/api/v1/routes", "{1: 3}", 400, {}},
        {"no body", "PUT", "/api/v1/routes", "", 400, {}},
        {"output 5", "PUT", "/api/v1/routes", R"({"5": 1})", 400, {}},
        {"input 0", "PUT", "/api/v1/routes", R"({"1": 0})", 400, {}},
        {"input 5 after a good one", "PUT", "/api/v1/routes", R"({"1": 2, "2": 5})", 400, {}},
        {"text instead of a number", "PUT", "/api/v1/routes", R"({"1": "three"})", 400, {}},
        {"no route", "PUT", "/api/v1/routes", "{}", 400, {}},
        {"an array", "PUT", "/api/v1/routes", "[[1, 3]]", 400, {}},
        {"a key twice", "PUT", "/api/v1/routes", R"({"1": 2, "1": 4})", 400, {}},
        {"a 70 KB body", "PUT", "/api/v1/routes", large, 413, {}},
    });
    // The refused bodies left no mark: output 1 is still on input 3, though several of them asked
    // for something else.
    const Json::Value state = Api("GET", "/api/v1/state").Json();
    EXPECT_EQ(state["routes"], JsonOf(R"({"1": 3, "2": 3, "3": 2, "4": 1})"));
    EXPECT_EQ(state["name"], "switch");
    EXPECT_TRUE(state["connected"].asBool());
}

TEST_F(ServiceApiTest, UnknownResourcesAre404AndWrongMethods405WithWhatIsAllowed) {
    Start();
    // A path that exists answers a wrong method with 405 and an Allow header; a path that does not
    // is 404 whatever the method. The method is judged before the scene is looked up: PATCH on
    // "Film" gives 405 although this test stores no such scene. A number outside the inputs is an
    // unknown resource and not a bad request, so edid/5 is 404, while an escape that cannot be
    // decoded is 400.
    Check({
        {"nothing here", "GET", "/api/v1/nothing", "", 404, {}},
        {"the root of the API", "GET", "/api/v1/", "", 404, {}},
        {"another version", "GET", "/api/v2/state", "", 404, {}},
        {"a slash after", "GET", "/api/v1/state/", "", 404, {}},
        {"below read", "POST", "/api/v1/routes/read/all", "", 404, {}},
        {"input 5", "GET", "/api/v1/edid/5", "", 404, {}},
        {"input 0", "GET", "/api/v1/edid/0", "", 404, {}},
        {"input 11", "GET", "/api/v1/edid/11", "", 404, {}},
        {"below cta", "GET", "/api/v1/edid/1/cta/x", "", 404, {}},
        {"a scene that is not there", "GET", "/api/v1/scenes/Nope", "", 404, {}},
        {"deleting it", "DELETE", "/api/v1/scenes/Nope", "", 404, {}},
        {"applying it", "POST", "/api/v1/scenes/Nope/apply", "", 404, {}},
        {"a malformed escape", "GET", "/api/v1/scenes/%zz", "", 400, {}},
        {"POST state", "POST", "/api/v1/state", "{}", 405, {}, nullptr, "GET"},
        {"GET routes", "GET", "/api/v1/routes", "", 405, {}, nullptr, "PUT"},
        {"POST routes", "POST", "/api/v1/routes", R"({"1": 2})", 405, {}, nullptr, "PUT"},
        {"GET read", "GET", "/api/v1/routes/read", "", 405, {}, nullptr, "POST"},
        {"DELETE edid", "DELETE", "/api/v1/edid/1", "", 405, {}, nullptr, "GET, PUT"},
        {"PUT cta", "PUT", "/api/v1/edid/1/cta", "{}", 405, {}, nullptr, "GET"},
        {"POST labels", "POST", "/api/v1/labels", "{}", 405, {}, nullptr, "GET, PUT"},
        {"PUT scenes", "PUT", "/api/v1/scenes", "{}", 405, {}, nullptr, "GET"},
        {"POST history", "POST", "/api/v1/history", "", 405, {}, nullptr, "GET"},
        {"POST metrics", "POST", "/metrics", "", 405, {}, nullptr, "GET"},
        {"below metrics", "GET", "/metrics/x", "", 404, {}},
        {"PATCH scene", "PATCH", "/api/v1/scenes/Film", "{}", 405, {}, nullptr, "GET, PUT, DELETE"},
        {"GET apply", "GET", "/api/v1/scenes/Film/apply", "", 405, {}, nullptr, "POST"},
        {"POST events", "POST", "/api/v1/events", "", 405, {}, nullptr, "GET"},
        {"GET session", "GET", "/api/v1/session", "", 405, {}, nullptr, "POST"},
    });
}

// What korvexctl edid save writes is what GET gives; what korvexctl edid apply reads, PUT takes,
// and sends the same command.
TEST_F(ServiceApiTest, EdidDocumentsAreThoseOfKorvexctl) {
    Start();
    const TempFolder folder("korvexd-edid");
    const std::string saved = folder / "input2.json";
    const ChildRun save = Korvexctl({"edid", "save", "2", saved});
    EXPECT_EQ(save.exitCode, 0) << save.err;
    // Read through istreambuf_iterator, which skips no white space, so the comparison below covers
    // the file byte for byte, line ends included.
    const std::string file = [&] {
        std::ifstream in(saved);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    HttpReply get;
    // The number in the frame is 4 more than the input: input 2 is read with SR 06 and input 4 is
    // written with SW 08. GET asks the switch even though korvexctl has just read the same input.
    EXPECT_EQ(Wire([&] { get = Api("GET", "/api/v1/edid/2"); }), Wires{"SR 06 L"});
    EXPECT_EQ(get.status, 200) << get.body;
    EXPECT_EQ(get.Header("Content-Type"), "application/json");
    EXPECT_EQ(get.body, file);

    // Every flag on, copy source 4, eight slots of WMA Pro with 8 channels and every rate.
    const std::string everything =
        R"({"mode": "pc", "copy_source": 4,
 "video": ["4K2K", "1080P", "1080P_24Hz", "1080I", "720P", "480/576P", "480/576I",
           "1920*1200", "1680*1050", "1440*900", "1280*1024", "1024*768", "800*600", "640*480"],
 "deep_colour": [30, 36, 48], "ycbcr444": true, "ycbcr422": true, "3d": true, "dvi": true,
 "audio": [)" +
        [] {
            std::string audio;
            // Eight equal entries, with a comma before each but the first, as JSON takes none at
            // the end.
            for (int i = 0; i < 8; ++i)
                audio +=
                    std::string(i ? "," : "") +
                    R"({"format": "WMA Pro", "channels": 8, "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]})";
            return audio;
        }() +
        R"(], "speakers": ["FL/FR", "LFE", "FC", "RL/RR", "RC", "FLC/FRC", "RLC/RRC"]})";
    HttpReply put;
    // The whole document goes out as one frame; the eight equal words at its end match the eight
    // equal audio slots.
    EXPECT_EQ(Wire([&] { put = Api("PUT", "/api/v1/edid/4", everything); }),
              Wires{"SW 08 32 7F 7F F8 30 7F 10 777F 777F 777F 777F 777F 777F 777F 777FL"});
    EXPECT_EQ(put.status, 200) << put.body;
    const HttpReply back = Api("GET", "/api/v1/edid/4");
    // The PUT answers with the same text a later GET gives, and that text means the same as the
    // document sent, so no setting is lost on the way to the switch and back.
    EXPECT_EQ(back.body, put.body);
    EXPECT_EQ(back.Json(), JsonOf(everything));
}

TEST_F(ServiceApiTest, ASettingsDocumentIsRefusedWithKorvexctlsMessageAndNothingSent) {
    Start();
    // One mistake each: text after the end, no mode, an unknown mode, a copy source and a channel
    // count out of range, an unknown speaker, an unknown member, a text where true or false
    // belongs, and an array for the object.
    const char* documents[] = {
        "{\"mode\": \"pc\", \"video\": [\"1080P\"]}\n}",
        R"({"video": ["1080P"]})",
        R"({"mode": "tv"})",
        R"({"mode": "pc", "copy_source": 5})",
        "{\"mode\": \"pc\",\n \"audio\": [{\"format\": \"PCM\", \"channels\": 9}]}",
        R"({"mode": "pc", "speakers": ["FL/FR", "Ceiling"]})",
        R"({"mode": "pc", "colour": true})",
        R"({"mode": "pc", "dvi": "yes"})",
        R"(["pc"])",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        // The "-" makes korvexctl read the document from standard input, which is why its messages
        // begin with that name and not with a file's.
        const ChildRun apply = Korvexctl({"edid", "apply", "1", "-"}, document);
        EXPECT_EQ(apply.exitCode, 2) << apply.err;
        const std::string prefix = "korvexctl: standard input:";
        // Must hold before the message is cut below: substr throws when the text is shorter than
        // the prefix.
        ASSERT_EQ(apply.err.rfind(prefix, 0), 0u) << apply.err;
        HttpReply put;
        EXPECT_EQ(Wire([&] { put = Api("PUT", "/api/v1/edid/1", document); }), Wires{});
        EXPECT_EQ(put.status, 400);
        // The two differ only in korvexctl's prefix and its line end. The rest is compared in
        // full, so a change of wording in one alone fails here.
        EXPECT_EQ(put.Json()["error"].asString() + "\n", apply.err.substr(prefix.size()));
    }
}

TEST_F(ServiceApiTest, TheCtaEdidOfAComposedSetIsItsBytesAndOtherModesHaveNone) {
    Start();
    HttpReply dip;
    // Input 1 has no composed set at the start. The settings are still read from the switch before
    // the 409, so this refusal, unlike that of a bad body, does send a frame.
    EXPECT_EQ(Wire([&] { dip = Api("GET", "/api/v1/edid/1/cta"); }), Wires{"SR 05 L"});
    EXPECT_EQ(dip.status, 409) << dip.body;

    const char* composed =
        R"({"mode": "pc", "video": ["1080P", "720P"], "deep_colour": [36], "ycbcr444": true,
            "audio": [{"format": "PCM", "channels": 2, "rates": [48]}], "speakers": ["FL/FR"]})";
    // An ASSERT, since without a composed set on input 2 there are no bytes to compare.
    ASSERT_EQ(Api("PUT", "/api/v1/edid/2", composed).status, 200);
    HttpReply cta;
    EXPECT_EQ(Wire([&] { cta = Api("GET", "/api/v1/edid/2/cta"); }), Wires{"SR 06 L"});
    EXPECT_EQ(cta.status, 200) << cta.body;
    EXPECT_EQ(cta.Header("Content-Type"), "application/octet-stream");
    // An EDID is made of blocks of 128 bytes, so 256 is the base block and one extension.
    ASSERT_EQ(cta.body.size(), 256u);

    // korvexctl prints the same bytes as hex, 16 a line.
    const ChildRun hex = Korvexctl({"edid", "cta", "2"});
    EXPECT_EQ(hex.exitCode, 0) << hex.err;
    std::string bytes;
    std::istringstream digits(hex.out);
    // Reads one hex number after another, passing over spaces and line ends, until the text ends
    // or something is not hex. "FF" is read as 255 and kept as that one byte; a print cut short
    // leaves fewer bytes and fails the comparison.
    for (unsigned value = 0; digits >> std::hex >> value;)
        bytes.push_back(static_cast<char>(value));
    EXPECT_EQ(bytes, cta.body);
}

TEST_F(ServiceApiTest, LabelsAreReplacedWholeAndRefusedWhenTheyCannotBeShown) {
    Start();
    const char* labels = R"({"inputs": {"1": "Blu-ray", "3": "Caf\u00e9 PC"},
                             "outputs": {"4": "Projector"}})";
    // Inputs and outputs the document does not name get a default made of the kind and the number,
    // such as "Input 2".
    const char* whole = R"({"inputs": {"1": "Blu-ray", "2": "Input 2", "3": "Café PC",
                                       "4": "Input 4"},
                            "outputs": {"1": "Output 1", "2": "Output 2", "3": "Output 3",
                                        "4": "Projector"}})";
    const std::string tooLong = R"({"outputs": {"1": ")" + std::string(41, 'x') + "\"}}";
    // In the raw string "a\nb" is a JSON escape, so the body parses and it is the line end in the
    // name that is refused. The bytes beginning with F8 can never be UTF-8.
    Check({
        {"labels", "PUT", "/api/v1/labels", labels, 200, {}, whole},
        {"input 5", "PUT", "/api/v1/labels", R"({"inputs": {"5": "Fifth"}})", 400, {}},
        {"empty name", "PUT", "/api/v1/labels", R"({"inputs": {"1": ""}})", 400, {}},
        {"41 bytes", "PUT", "/api/v1/labels", tooLong, 400, {}},
        {"a line end", "PUT", "/api/v1/labels", R"({"inputs": {"1": "a\nb"}})", 400, {}},
        {"not UTF-8", "PUT", "/api/v1/labels", "{\"inputs\": {\"1\": \"\xF8\x88\x80\"}}", 400, {}},
        {"a number", "PUT", "/api/v1/labels", R"({"inputs": {"1": 1}})", 400, {}},
    });
    // The refused documents changed nothing: both places still show the labels of the first row.
    EXPECT_EQ(Api("GET", "/api/v1/state").Json()["labels"], JsonOf(whole));
    EXPECT_EQ(Api("GET", "/api/v1/labels").Json(), JsonOf(whole));
}

TEST_F(ServiceApiTest, ScenesAreStoredAppliedInOutputOrderAndDeleted) {
    Start();
    const std::string longName(41, 'x');
    // The rows depend on their order. The first apply sets outputs 1 and 3 and leaves 2 and 4
    // alone. The replacement drops the old routes instead of adding to them, so the second apply
    // sends only SW 01 00L. The escaped slash in a%2Fb belongs to the name and does not split the
    // path: it is refused with 400 as a bad name, not with 404.
    Check({
        {"store",
         "PUT",
         "/api/v1/scenes/Film%20night",
         R"({"3": 4, "1": 2})",
         200,
         {},
         R"({"1": 2, "3": 4})"},
        {"get", "GET", "/api/v1/scenes/Film%20night", "", 200, {}, R"({"1": 2, "3": 4})"},
        {"apply",
         "POST",
         "/api/v1/scenes/Film%20night/apply",
         "",
         200,
         {"SW 00 01L", "SW 02 03L"},
         R"({"routes": {"1": 2, "2": 2, "3": 4, "4": 4}})"},
        {"replace", "PUT", "/api/v1/scenes/Film%20night", R"({"2": 1})", 200, {}},
        {"apply again", "POST", "/api/v1/scenes/Film%20night/apply", "", 200, {"SW 01 00L"}},
        {"output 5", "PUT", "/api/v1/scenes/Bad", R"({"5": 1})", 400, {}},
        {"not JSON", "PUT", "/api/v1/scenes/Bad", "{", 400, {}},
        {"a name of 41 bytes", "PUT", "/api/v1/scenes/" + longName, R"({"1": 1})", 400, {}},
        {"a slash in the name", "PUT", "/api/v1/scenes/a%2Fb", R"({"1": 1})", 400, {}},
        {"a control in the name", "PUT", "/api/v1/scenes/a%0Ab", R"({"1": 1})", 400, {}},
        {"delete", "DELETE", "/api/v1/scenes/Film%20night", "", 204, {}},
        {"gone", "GET", "/api/v1/scenes/Film%20night", "", 404, {}},
    });
    EXPECT_EQ(Api("PUT", "/api/v1/scenes/News", R"({"4": 1})").status, 200);
    EXPECT_EQ(Api("PUT", "/api/v1/scenes/All%20on%201", R"({"1": 1, "2": 1})").status, 200);
    const Json::Value state = Api("GET", "/api/v1/state").Json();
    EXPECT_EQ(state["scenes"], JsonOf(R"({"News": {"4": 1}, "All on 1": {"1": 1, "2": 1}})"));
    EXPECT_EQ(Api("GET", "/api/v1/scenes").Json(), state["scenes"]);
    // Outputs 1 and 3 are from the first apply and output 2 from the second. Deleting that scene
    // did not take its routes back, and storing "News" and "All on 1" did not apply them.
    EXPECT_EQ(state["routes"], JsonOf(R"({"1": 2, "2": 1, "3": 4, "4": 4})"));
}

// History names who made each change: the page (which marks its requests), another program
// over HTTP, a line client; the events say it too.
TEST_F(ServiceApiTest, HistoryTellsThePageFromOtherProgramsAndTheLineShare) {
    Start();
    // Opened before the first change, and its first event waited for, so that the changes below
    // are events 1 and 2 and so on in the order they are made.
    EventStream events(service->ApiPort());
    ASSERT_TRUE(events.WaitForEvents(1));
    EXPECT_EQ(Api("PUT", "/api/v1/routes", R"({"1": 4})", {{"X-Korvex-Client", "page"}}).status,
              200);
    EXPECT_EQ(Api("PUT", "/api/v1/routes", R"({"2": 4})").status, 200);
    const ChildRun line = Korvexctl({"route", "3", "4"});
    EXPECT_EQ(line.exitCode, 0) << line.err;
    EXPECT_EQ(Api("PUT", "/api/v1/labels", R"({"inputs": {"4": "Blu-ray"}})",
                  {{"X-Korvex-Client", "page"}})
                  .status,
              200);
    const Json::Value changes = Api("GET", "/api/v1/history").Json()["changes"];
    // An ASSERT, because counting back from the end below would go under zero with fewer changes.
    // More than four are allowed, as only the last ones are looked at.
    ASSERT_GE(changes.size(), 4U) << changes;
    // Counts from the newest change, which is 1. It works on a copy and removes the time and the
    // id, which differ from run to run, so the rest can be compared whole.
    const auto last = [&](Json::ArrayIndex back) {
        Json::Value change = changes[changes.size() - back];
        change.removeMember("time");
        change.removeMember("id");
        return change;
    };
    EXPECT_EQ(last(4), JsonOf(R"({"what": "route", "output": 1, "input": 4,
                                  "by": "page 127.0.0.1"})"));
    EXPECT_EQ(last(3), JsonOf(R"({"what": "route", "output": 2, "input": 4,
                                  "by": "api 127.0.0.1"})"));
    EXPECT_EQ(last(2)["output"], 3);
    // A line client is named with its port as well, which is not known beforehand, so only the
    // start is compared.
    EXPECT_TRUE(last(2)["by"].asString().starts_with("line 127.0.0.1:")) << last(2);
    EXPECT_EQ(last(1), JsonOf(R"({"what": "label", "input": 4, "label": "Blu-ray",
                                  "by": "page 127.0.0.1"})"));
    // The first event and one for each of the four changes.
    ASSERT_TRUE(events.WaitForEvents(5));
    EXPECT_EQ(JsonOf(events.Events()[1].data)["by"], "page 127.0.0.1");
    EXPECT_EQ(JsonOf(events.Events()[2].data)["by"], "api 127.0.0.1");
}

TEST_F(ServiceApiTest, WithoutATokenTheSessionSetsNoCookie) {
    Start();
    // With no token set up there is nothing to check the given one against: any text is answered
    // with 204, and there is no cookie to hand out.
    const HttpReply session = Api("POST", "/api/v1/session", R"({"token": "anything"})");
    EXPECT_EQ(session.status, 204) << session.body;
    EXPECT_EQ(session.Header("Set-Cookie"), "");
}

}  // namespace
