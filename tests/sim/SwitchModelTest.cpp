/*
 * Feeds raw command bytes to SwitchModel and checks the exchanges that come back, each with the
 * command, the reply and a note for the log. Tables of cases drive most of the checks, and each
 * case gets a fresh model. State therefore carries over only within one case, which is why a write
 * is usually followed by a read that shows what was stored. The AckMode given to the model decides
 * how a valid write is answered and whether it is stored.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/CommandParser.h"
#include "tools/switch_sim/SwitchModel.h"

namespace {

using switch_sim::AckMode;
using switch_sim::Exchange;
using switch_sim::SwitchModel;

std::string Replies(SwitchModel& model, std::string_view bytes) {
    std::string replies;
    // Exchanges without a reply add nothing, so an ignored command shows up here as silence.
    for (const Exchange& exchange : model.Feed(bytes)) {
        replies += exchange.reply;
    }
    return replies;
}

// The name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct ReplyCase {
    const char* name;
    std::string_view sent;
    std::string_view replies;
};

// Registers 00 to 03 hold the input of each output, and 04 reads all four: "S0400030203L" is 04,
// then inputs 00 03 02 03. Registers 05 to 08 hold the EDID settings of the four inputs. Their
// seventh payload byte is the length in bytes of the two-byte descriptors behind it: 02 announces
// one, hex 10 (16) the eight that are accepted, and hex 12 (18) the nine that are refused.
const ReplyCase kReplyCases[] = {
    // Routes.
    {"QueryAllRoutesAtStart", "SR 04 L", "S0400010203L"},
    {"QueryOneRoute", "SR 02 L", "S0202L"},
    {"RouteThenQueryAll", "SW 01 03LSR 04 L", "S0901LS0400030203L"},
    {"RouteThenQueryOne", "SW 03 00LSR 03 L", "S0901LS0300L"},
    // EDID settings.
    {"EdidDefaultsAtStart", "SR 05 L", "S05003F6F10300100L"},
    {"EdidDefaultsOfLastInput", "SR 08 L", "S08003F6F10300100L"},
    {"EdidWriteReadsBack", "SW 06 02 3F 6F 10 30 01 02 0907LSR 06 L",
     "S0901LS06023F6F103001020907L"},
    {"EdidWriteWithoutDescriptors", "SW 05 02 3F 6F 10 30 01 00LSR 05 L",
     "S0901LS05023F6F10300100L"},
    {"EdidWriteOfEightDescriptors",
     "SW 08 32 7F 7F F8 30 7F 10 777F 777F 777F 777F 777F 777F 777F 777FLSR 08 L",
     "S0901LS08327F7FF8307F10777F777F777F777F777F777F777F777FL"},
    {"EdidWriteTouchesOnlyItsInput", "SW 05 02 3F 6F 10 30 01 02 0907LSR 06 L",
     "S0901LS06003F6F10300100L"},
    {"EdidWriteReplacesEarlierDescriptors",
     "SW 07 02 3F 6F 10 30 01 04 0907 1504LSW 07 02 3F 6F 10 30 01 00LSR 07 L",
     "S0901LS0901LS07023F6F10300100L"},
    // Invalid writes change nothing and get no reply.
    {"EdidLengthBelowDescriptors", "SW 05 02 3F 6F 10 30 01 00 0907LSR 05 L", "S05003F6F10300100L"},
    {"EdidLengthAboveDescriptors", "SW 05 02 3F 6F 10 30 01 02LSR 05 L", "S05003F6F10300100L"},
    {"EdidOddLength", "SW 05 02 3F 6F 10 30 01 01 09LSR 05 L", "S05003F6F10300100L"},
    {"EdidNineDescriptors",
     "SW 05 02 3F 6F 10 30 01 12 0907 0907 0907 0907 0907 0907 0907 0907 0907LSR 05 L",
     "S05003F6F10300100L"},
    {"EdidTooFewSettingsBytes", "SW 05 02 3F 6F 10 30 01LSR 05 L", "S05003F6F10300100L"},
    {"RouteToInputFour", "SW 01 04LSR 01 L", "S0101L"},
    {"RouteWithTwoBytes", "SW 01 0002LSR 01 L", "S0101L"},
    {"RouteWithoutPayload", "SW 01LSR 01 L", "S0101L"},
    // Frames off the grammar are ignored.
    {"WriteWithBlankBeforeL", "SW 01 02 LSR 01 L", "S0101L"},
    {"ReadWithoutBlankBeforeL", "SR 04LSR 01 L", "S0101L"},
    {"OneDigitRegister", "SR 4 L", ""},
    {"OddDigitField", "SW 01 2LSR 01 L", "S0101L"},
    {"LowerCaseHexInPayload", "SW 06 02 3f 6f 10 30 01 00LSR 06 L", "S06003F6F10300100L"},
    {"UnknownOperation", "SX 04 L", ""},
    {"ReadOfAckRegister", "SR 09 L", ""},
    {"WriteOfAllRoutesRegister", "SW 04 00010203LSR 04 L", "S0400010203L"},
    {"ReadWithPayload", "SR 04 00 L", ""},
    {"LowerCaseDelimiters", "sr 04 l", ""},
    // Junk between commands.
    {"BlanksAndLineEnds", "\r\n  SR 04 L\r\n\tSR 01 L\n", "S0400010203LS0101L"},
    {"JunkAndStrayDelimiters", "L0102#?xSR 02 L~~LSR 03 L", "S0202LS0303L"},
    {"CommandCutShortByNextS", "SR 0SW 02 01LSR 02 L", "S0901LS0201L"},
};

class ReplyCases : public ::testing::TestWithParam<ReplyCase> {};

// Where an invalid write is followed by a read of its register, the old value proves that nothing
// was stored, which silence alone would not. An "S" inside an unfinished command starts a new one:
// "SR 0SW 02 01L" is served as "SW 02 01L".
TEST_P(ReplyCases, RepliesAsTheSwitchDoes) {
    SwitchModel model;
    EXPECT_EQ(Replies(model, GetParam().sent), GetParam().replies);
}

TEST_P(ReplyCases, ByteByByteGivesTheSameReplies) {
    SwitchModel model;
    std::string replies;
    // A serial read can split a command anywhere. Each view ends with its loop step, so the model
    // has to keep its own copy of an unfinished command.
    for (const char ch : GetParam().sent) {
        replies += Replies(model, std::string_view(&ch, 1));
    }
    EXPECT_EQ(replies, GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(Commands, ReplyCases, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SwitchModel, ReportsEveryFrameWithWhyItWasIgnored) {
    SwitchModel model;
    const std::vector<Exchange> exchanges = model.Feed("junk SW 05 02L SR 04 L");

    // The leading junk and the blank between the commands make no exchange of their own. The
    // assertion also guards the indexing below.
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].command, "SW 05 02L");
    EXPECT_TRUE(exchanges[0].reply.empty());
    EXPECT_TRUE(exchanges[0].note.starts_with("ignored: ")) << exchanges[0].note;
    EXPECT_EQ(exchanges[1].command, "SR 04 L");
    EXPECT_FALSE(exchanges[1].note.starts_with("ignored")) << exchanges[1].note;
    EXPECT_EQ(exchanges[1].reply, "S0400010203L");
}

// The mode belongs to the case because the note depends on it: kNack appends ": refused" and kNone
// ": stored, no acknowledgement", while kAck adds nothing.
struct NoteCase {
    const char* name;
    AckMode mode;
    std::string_view sent;
    std::string_view note;
};

// The log numbers outputs and inputs 1 to 4, as the window and korvexctl do, so "SW 00 02L"
// must read as korvexctl's "route 1 3"; the digits on the wire stand beside.
const NoteCase kNoteCases[] = {
    {"RouteWrite", AckMode::kAck, "SW 00 02L", "route output 1 (wire 00) to input 3 (wire 02)"},
    {"RouteWriteOfLastPorts", AckMode::kAck, "SW 03 03L",
     "route output 4 (wire 03) to input 4 (wire 03)"},
    {"RouteRead", AckMode::kAck, "SR 01 L", "route of output 2 (wire 01)"},
    {"EdidReadOfFirstInput", AckMode::kAck, "SR 05 L", "EDID settings of input 1 (register 05)"},
    {"EdidReadOfLastInput", AckMode::kAck, "SR 08 L", "EDID settings of input 4 (register 08)"},
    {"EdidWrite", AckMode::kAck, "SW 06 02 3F 6F 10 30 01 02 0907L",
     "EDID settings of input 2 (register 06) with 1 audio descriptor(s)"},
    {"RefusedRouteWrite", AckMode::kNack, "SW 02 00L",
     "route output 3 (wire 02) to input 1 (wire 00): refused"},
    {"UnacknowledgedEdidWrite", AckMode::kNone, "SW 08 02 3F 6F 10 30 01 00L",
     "EDID settings of input 4 (register 08) with 0 audio descriptor(s): stored, no "
     "acknowledgement"},
};

class NoteCases : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NoteCases, NamePortsAsTheWindowNumbersThem) {
    SwitchModel model(GetParam().mode);
    const std::vector<Exchange> exchanges = model.Feed(GetParam().sent);
    ASSERT_EQ(exchanges.size(), 1u);
    // The whole text is compared, so a change of wording in the model needs a change in the table.
    // The descriptor count is half the length byte: 02 gives 1.
    EXPECT_EQ(exchanges[0].note, GetParam().note);
}

INSTANTIATE_TEST_SUITE_P(Commands, NoteCases, ::testing::ValuesIn(kNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SwitchModel, CommandThatNeverEndsIsDroppedWithinABound) {
    SwitchModel model;
    const std::string endless = "SW 05 " + std::string(10000, '7');
    const std::vector<Exchange> exchanges = model.Feed(endless);

    // The drop is reported once, without waiting for an "L"; the remaining digits make no further
    // exchanges.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_TRUE(exchanges[0].note.starts_with("ignored: ")) << exchanges[0].note;
    EXPECT_LE(exchanges[0].command.size(), CommandParser::kMaxFrameLength);
    // The tail and its "L" belong to the dropped command; the next command is served.
    EXPECT_EQ(Replies(model, "77LSR 04 L"), "S0400010203L");
}

TEST(SwitchModel, LongestRealCommandFitsTheBound) {
    const std::string longest =
        "SW 08 32 7F 7F F8 30 7F 10 777F 777F 777F 777F 777F 777F 777F 777FL";
    // 6 characters for "SW 08 ", 18 for six settings bytes, 3 for the length, 39 for eight
    // descriptors with blanks between them, and the "L" make 67. Lowering the parser's limit below
    // that would cut off a valid command.
    ASSERT_EQ(longest.size(), 67u);
    SwitchModel model;
    EXPECT_EQ(Replies(model, longest), "S0901L");
}

TEST(SwitchModel, FrontPanelChangeIsStoredAndReported) {
    SwitchModel model;
    // The report has the form of a reply to "SR 02 L", so a reader cannot tell the two apart by
    // their bytes.
    EXPECT_EQ(model.FrontPanelChange(2, 0), "S0200L");
    EXPECT_EQ(model.Route(2), 0);
    EXPECT_EQ(Replies(model, "SR 04 L"), "S0400010003L");
}

// Expected outcome of a valid write in one mode. Reply and storage are separate fields because
// kNone stores the value and yet stays silent.
struct AckCase {
    const char* name;
    AckMode mode;
    std::string_view ackReply;  // to any valid write
    bool stores;
};

const AckCase kAckCases[] = {
    {"Ack", AckMode::kAck, "S0901L", true},
    {"Nack", AckMode::kNack, "S0900L", false},
    {"NoAck", AckMode::kNone, "", true},
};

class AckModes : public ::testing::TestWithParam<AckCase> {};

TEST_P(AckModes, RouteWrite) {
    SwitchModel model(GetParam().mode);
    EXPECT_EQ(Replies(model, "SW 00 03L"), GetParam().ackReply);
    // Output 0 starts on input 0, so 0 here means that the write left the route alone.
    EXPECT_EQ(model.Route(0), GetParam().stores ? 3 : 0);
}

TEST_P(AckModes, EdidWrite) {
    SwitchModel model(GetParam().mode);
    EXPECT_EQ(Replies(model, "SW 05 02 3F 6F 10 30 01 02 0907L"), GetParam().ackReply);
    const std::vector<std::uint8_t> written = {0x02, 0x3F, 0x6F, 0x10, 0x30,
                                               0x01, 0x02, 0x09, 0x07};
    const std::vector<std::uint8_t> defaults = {0x00, 0x3F, 0x6F, 0x10, 0x30, 0x01, 0x00};
    // EdidPayload counts inputs from 0, so 0 is register 05. The payload is the seven settings
    // bytes followed by the descriptors, without the register.
    EXPECT_EQ(model.EdidPayload(0), GetParam().stores ? written : defaults);
}

TEST_P(AckModes, ReadsAreAnsweredAndInvalidWritesStaySilent) {
    SwitchModel model(GetParam().mode);
    EXPECT_EQ(Replies(model, "SR 04 LSR 05 L"), "S0400010203LS05003F6F10300100L");
    // Input 07 does not exist and one byte is too short for EDID settings. Even kNack sends no
    // "S0900L" here: a refusal answers valid writes only.
    EXPECT_EQ(Replies(model, "SW 00 07LSW 05 02L"), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, AckModes, ::testing::ValuesIn(kAckCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
