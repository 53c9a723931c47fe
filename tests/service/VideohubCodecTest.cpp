// The router protocol's side of korvexd without a socket: blocks read from pieces of any size
// and any line end, within the limits; what each block asks for; the text of the dump, of the
// pushes and of the answers.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "service/router/VideohubBlocks.h"
#include "service/router/VideohubReader.h"
#include "service/router/VideohubRequests.h"

namespace {

using namespace service::videohub;

// A block as one string, for comparisons: "HEADER|item|item", "!" at the end when over a limit.
std::string Shown(const Block& block) {
    // Items are joined without escaping, so an item holding "|" would look like two; the texts
    // compared this way have none.
    std::string text = block.header;
    for (const std::string& item : block.items)
        text += "|" + item;
    return block.overLimit ? text + "!" : text;
}

std::vector<std::string> Shown(const std::vector<Block>& blocks) {
    std::vector<std::string> shown;
    for (const Block& block : blocks)
        shown.push_back(Shown(block));
    return shown;
}

// One reader takes all the pieces, so what it must remember between calls is tested. The cuts must
// rise and stay within the text: a cut below the one before would wrap the unsigned length, and
// one beyond the end would make substr() throw. Equal cuts are fine and feed an empty piece.
std::vector<std::string> FeedInPieces(const std::string& text,
                                      const std::vector<std::size_t>& cuts) {
    BlockReader reader;
    std::vector<std::string> blocks;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        for (const std::string& block : Shown(reader.Feed(text.substr(from, cut - from))))
            blocks.push_back(block);
        from = cut;
    }
    // The rest after the last cut, which is empty when that cut is the end of the text.
    for (const std::string& block : Shown(reader.Feed(text.substr(from))))
        blocks.push_back(block);
    return blocks;
}

// Each LF becomes `end`, so with CR LF the text grows by one byte a line and cuts can fall inside
// a line end.
std::string WithLineEnd(const std::string& lfText, const std::string& end) {
    std::string text;
    for (const char c : lfText)
        text += c == '\n' ? end : std::string(1, c);
    return text;
}

const std::string kTwoBlocks = "VIDEO OUTPUT ROUTING:\n0 1\n3 2\n\nINPUT LABELS:\n0 Blu-ray\n\n";
const std::vector<std::string> kTwoBlocksRead = {"VIDEO OUTPUT ROUTING:|0 1|3 2",
                                                 "INPUT LABELS:|0 Blu-ray"};

// Two cuts make three pieces, any of which may be empty. The LF text has 56 bytes, so there are 57
// * 58 / 2 = 1653 pairs. With CR LF some cuts part the CR from its LF, and the reader must still
// see one line end there, not an empty line that would end the block early.
TEST(VideohubReader, ReadsATwoBlockBurstCutAnywhereWithEveryLineEnd) {
    for (const char* end : {"\n", "\r\n", "\r"}) {
        const std::string text = WithLineEnd(kTwoBlocks, end);
        SCOPED_TRACE(testing::PrintToString(text));
        for (std::size_t a = 0; a <= text.size(); ++a) {
            for (std::size_t b = a; b <= text.size(); ++b)
                ASSERT_EQ(FeedInPieces(text, {a, b}), kTwoBlocksRead)
                    << "cut at " << a << ", " << b;
        }
        // Cuts at 1 to size - 1 feed the text one byte at a time.
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < text.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(FeedInPieces(text, everyByte), kTwoBlocksRead);
    }
}

TEST(VideohubReader, LineEndsMixAndACrThenLfIsOneEndOnlyWhenAdjacent) {
    struct Case {
        const char* text;
        std::vector<std::string> blocks;
    };
    // Only CR directly followed by LF is a single end. In "PING:\n\r" the LF ends the line and the
    // CR ends the empty one, and the block is given out at that CR without waiting to see whether
    // an LF follows.
    const Case cases[] = {
        {"PING:\r\n\nPING:\n\r\n", {"PING:", "PING:"}},
        {"PING:\r\r", {"PING:"}},
        {"PING:\n\r", {"PING:"}},
        // CR LF then CR: the line, then the empty line.
        {"PING:\r\n\r", {"PING:"}},
        // CR LF LF: LF after CR LF is the empty line.
        {"INPUT LABELS:\r\n0 A\r\n\n", {"INPUT LABELS:|0 A"}},
        {"INPUT LABELS:\r\n0 A\r\n", {}},
        // Blank lines between blocks are nothing.
        {"\n\r\n\r\rPING:\n\n\n\n\r\nPING:\n\n\n", {"PING:", "PING:"}},
        // Spaces make a line that is not empty.
        {"PING:\n \n\n", {"PING:| "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        // A new reader for each case, since one case leaves a block open and others end in a CR
        // that would change how the next text is read.
        BlockReader reader;
        EXPECT_EQ(Shown(reader.Feed(c.text)), c.blocks);
    }
}

TEST(VideohubReader, AnOverLongLineIsCutAndItsBlockMarkedWithoutGrowing) {
    BlockReader reader;
    // A line of 2048 bytes with no end yet: the reader has to drop bytes while the line is still
    // coming, not when it ends.
    EXPECT_TRUE(reader.Feed("INPUT LABELS:\n0 " + std::string(2046, 'x')).empty());
    // At most the header already read and one line at its limit are held.
    EXPECT_LE(reader.BufferedBytes(), std::string("INPUT LABELS:").size() + kMaxLineBytes);
    // The first LF ends the long line. Its block goes on, so "1 Two" is still read, and the mark
    // does not pass to the PING after it.
    const std::vector<Block> blocks = reader.Feed("\n1 Two\n\nPING:\n\n");
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_TRUE(blocks[0].overLimit);
    ASSERT_EQ(blocks[0].items.size(), 2U);
    EXPECT_EQ(blocks[0].items[0].size(), kMaxLineBytes);
    EXPECT_EQ(blocks[0].items[1], "1 Two");
    EXPECT_EQ(Shown(blocks[1]), "PING:");
    // The cut text must not be used as a label, so the mark alone makes the request a refusal.
    EXPECT_TRUE(std::holds_alternative<Refusal>(ReadRequest(blocks[0])));

    // A line of exactly the limit is whole.
    const std::vector<Block> exact =
        reader.Feed("INPUT LABELS:\n0 " + std::string(1022, 'y') + "\n\n");
    ASSERT_EQ(exact.size(), 1U);
    EXPECT_FALSE(exact[0].overLimit);
}

TEST(VideohubReader, ABlockOverSixtyFourLinesIsMarkedAndWhatItHoldsStaysBounded) {
    // `lines` counts the header, so the loop starts at 1 and adds lines - 1 items; the empty line
    // at the end is not counted.
    const auto block = [](std::size_t lines) {
        std::string text = "VIDEO OUTPUT ROUTING:\n";
        for (std::size_t i = 1; i < lines; ++i)
            text += "0 1\n";
        return text + "\n";
    };
    BlockReader reader;
    // Exactly at the limit and one line over it, in a single Feed().
    std::vector<Block> blocks = reader.Feed(block(kMaxBlockLines) + block(kMaxBlockLines + 1));
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_FALSE(blocks[0].overLimit);
    EXPECT_EQ(blocks[0].items.size(), kMaxBlockLines - 1);
    EXPECT_TRUE(blocks[1].overLimit);
    EXPECT_TRUE(std::holds_alternative<Refusal>(ReadRequest(blocks[1])));

    // Megabytes of one block without its empty line, and of one line without its end.
    const std::string longLine = "0 " + std::string(kMaxLineBytes, 'z') + "\n";
    EXPECT_TRUE(reader.Feed("OUTPUT LABELS:\n").empty());
    // About 4 MB go in while the block stays open, and none of it may come out as a block.
    for (int i = 0; i < 4000; ++i)
        EXPECT_TRUE(reader.Feed(longLine).empty());
    // The bound is that of one full block, however many lines were fed.
    EXPECT_LE(reader.BufferedBytes(), kMaxBlockLines * kMaxLineBytes);
    // The empty line still closes a block that overflowed, so the reader finds its place again.
    blocks = reader.Feed("\n");
    ASSERT_EQ(blocks.size(), 1U);
    EXPECT_TRUE(blocks[0].overLimit);
    // Another 4 MB, now as one line that does not end. It is the first line of its block, so it
    // becomes the header.
    for (int i = 0; i < 4000; ++i)
        EXPECT_TRUE(reader.Feed(std::string(1024, 'w')).empty());
    EXPECT_LE(reader.BufferedBytes(), kMaxLineBytes);
    // The first LF ends the long line and the second its block: a header cut to the limit, with
    // the mark. The PING behind it is read whole.
    EXPECT_EQ(Shown(reader.Feed("\n\nPING:\n\n")),
              (std::vector<std::string>{std::string(kMaxLineBytes, 'w') + "!", "PING:"}));
}

TEST(VideohubReader, EveryBlockOfABurstOfSixteenRoutesIsReadInOrder) {
    std::string burst;
    // Output i % 4 and input i / 4 make all sixteen pairs, each once: block 6 is "2 1". A lost or
    // swapped block therefore shows in the numbers.
    for (int i = 0; i < 16; ++i)
        burst += "VIDEO OUTPUT ROUTING:\n" + std::to_string(i % 4) + " " + std::to_string(i / 4) +
                 "\n\n";
    BlockReader reader;
    std::vector<Block> blocks;
    // Odd pieces, as segments come.
    for (std::size_t from = 0; from < burst.size(); from += 7) {
        for (Block& block : reader.Feed(burst.substr(from, 7)))
            blocks.push_back(std::move(block));
    }
    ASSERT_EQ(blocks.size(), 16U);
    for (int i = 0; i < 16; ++i) {
        // The request needs a name of its own: get_if() returns a pointer into it, which a
        // temporary would leave dangling.
        const Request request = ReadRequest(blocks[i]);
        const Salvo* salvo = std::get_if<Salvo>(&request);
        ASSERT_NE(salvo, nullptr) << i;
        // Blocks that arrive together are not merged; each stays a salvo of one route.
        ASSERT_EQ(salvo->routes.size(), 1U);
        EXPECT_EQ(salvo->routes[0].output, i % 4);
        EXPECT_EQ(salvo->routes[0].input, i / 4);
    }
}

TEST(VideohubReader, AnHttpRequestAsTheFirstLineStopsTheReading) {
    // The second text starts with an empty line, which does not count as the first line, so the
    // POST after it is still recognised.
    for (const char* start :
         {"GET / HTTP/1.1\r\n", "\r\nPOST /x HTTP/1.1\r\n", "PRI * HTTP/2.0\r\n"}) {
        SCOPED_TRACE(start);
        // The routing block after the HTTP headers is well formed, and would switch a route if the
        // reader went on.
        const std::string text =
            std::string(start) + "Host: 127.0.0.1:9990\r\n\r\nVIDEO OUTPUT ROUTING:\n0 1\n\n";
        BlockReader reader;
        std::vector<Block> blocks;
        // Byte by byte, so the method's name is not there in one piece when the reader looks at
        // it.
        for (const char c : text) {
            for (Block& block : reader.Feed(std::string_view(&c, 1)))
                blocks.push_back(std::move(block));
        }
        EXPECT_TRUE(reader.HttpRequest());
        EXPECT_TRUE(blocks.empty());
        // The stop is for good: even a valid block fed later gives nothing.
        EXPECT_TRUE(reader.Feed("PING:\n\n").empty());
    }
    // In one piece with the blocks after it, too.
    BlockReader reader;
    EXPECT_TRUE(reader.Feed("GET / HTTP/1.1\n\nPING:\n\n").empty());
    EXPECT_TRUE(reader.HttpRequest());

    // Only the first line counts: later, such a line is a block that is refused.
    BlockReader router;
    // After a PING has been the first line, the same GET is read like any other block.
    const std::vector<Block> blocks = router.Feed("PING:\n\nGET / HTTP/1.1\n\n");
    EXPECT_FALSE(router.HttpRequest());
    EXPECT_EQ(Shown(blocks), (std::vector<std::string>{"PING:", "GET / HTTP/1.1"}));
}

// The last field is overLimit; tests of that mark build their Block themselves.
Block MakeBlock(const std::string& header, std::vector<std::string> items = {}) {
    return Block{header, std::move(items), false};
}

TEST(VideohubRequests, AHeaderAloneAsksForItsBlockAndPingIsAPing) {
    EXPECT_TRUE(std::holds_alternative<Ping>(ReadRequest(MakeBlock("PING:"))));
    for (const BlockId id : {BlockId::kProtocolPreamble, BlockId::kDevice, BlockId::kInputLabels,
                             BlockId::kOutputLabels, BlockId::kOutputLocks, BlockId::kOutputRouting,
                             BlockId::kConfiguration}) {
        // Going through HeaderOf() checks that the header written in a dump and the one read from
        // a client are the same for each id.
        const Request request = ReadRequest(MakeBlock(std::string(HeaderOf(id))));
        const DumpRequest* dump = std::get_if<DumpRequest>(&request);
        ASSERT_NE(dump, nullptr) << HeaderOf(id);
        EXPECT_EQ(dump->block, id) << HeaderOf(id);
    }
    for (const char* header :
         {"VIDEO MONITORING OUTPUT ROUTING:", "MONITORING OUTPUT LABELS:",
          "MONITORING OUTPUT LOCKS:", "SERIAL PORT LABELS:", "SERIAL PORT ROUTING:",
          "SERIAL PORT LOCKS:", "SERIAL PORT DIRECTIONS:", "PROCESSING UNIT ROUTING:",
          "PROCESSING UNIT LOCKS:", "FRAME LABELS:", "FRAME BUFFER ROUTING:",
          "FRAME BUFFER LOCKS:"}) {
        // Blocks for ports this router does not have are answered, not refused: asking for "FRAME
        // LABELS:" gives "FRAME LABELS:\n\n", the header with no items.
        const Request request = ReadRequest(MakeBlock(header));
        const EmptyDumpRequest* dump = std::get_if<EmptyDumpRequest>(&request);
        ASSERT_NE(dump, nullptr) << header;
        EXPECT_EQ(EmptyBlock(dump->header), std::string(header) + "\n\n");
    }
}

TEST(VideohubRequests, RoutesLabelsAndLocksAreReadInLineOrder) {
    // Leading zeros are read as plain decimal, so "02 001" is output 2 from input 1. The other
    // lines are out of port order to show that they are not sorted.
    Request request =
        ReadRequest(MakeBlock("VIDEO OUTPUT ROUTING:", {"3 0", "0 3", "1 2", "02 001"}));
    const Salvo* salvo = std::get_if<Salvo>(&request);
    ASSERT_NE(salvo, nullptr);
    ASSERT_EQ(salvo->routes.size(), 4U);
    const int expected[][2] = {{3, 0}, {0, 3}, {1, 2}, {2, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(salvo->routes[i].output, expected[i][0]);
        EXPECT_EQ(salvo->routes[i].input, expected[i][1]);
    }

    // The text is the rest of the line after one space, as sent: the hub checks it.
    for (const bool inputs : {true, false}) {
        // From here `salvo` must not be used: assigning to `request` replaces the object it points
        // into. The same holds for `renames` at the next assignment.
        request = ReadRequest(MakeBlock(inputs ? "INPUT LABELS:" : "OUTPUT LABELS:",
                                        {"2 Blu-ray", "0  Two  spaces ", "3 ", "1 Bühne: links"}));
        const Renames* renames = std::get_if<Renames>(&request);
        ASSERT_NE(renames, nullptr);
        EXPECT_EQ(renames->inputs, inputs);
        ASSERT_EQ(renames->labels.size(), 4U);
        EXPECT_EQ(renames->labels[0].port, 2);
        EXPECT_EQ(renames->labels[0].text, "Blu-ray");
        EXPECT_EQ(renames->labels[1].port, 0);
        // Only the first space separates: "0  Two  spaces " keeps its second leading space and its
        // trailing one.
        EXPECT_EQ(renames->labels[1].text, " Two  spaces ");
        EXPECT_EQ(renames->labels[2].port, 3);
        // "3 " has the separator and nothing after it, so it is an empty label. "3" without the
        // space would be refused.
        EXPECT_EQ(renames->labels[2].text, "");
        EXPECT_EQ(renames->labels[3].text, "Bühne: links");
    }

    // F is only asked for by a client; the dump shows locks as U, O or L.
    request = ReadRequest(MakeBlock("VIDEO OUTPUT LOCKS:", {"1 O", "0 U", "3 F"}));
    const LockChanges* locks = std::get_if<LockChanges>(&request);
    ASSERT_NE(locks, nullptr);
    ASSERT_EQ(locks->changes.size(), 3U);
    EXPECT_EQ(locks->changes[0].output, 1);
    EXPECT_EQ(locks->changes[0].action, LockAction::kLock);
    EXPECT_EQ(locks->changes[1].output, 0);
    EXPECT_EQ(locks->changes[1].action, LockAction::kUnlock);
    EXPECT_EQ(locks->changes[2].output, 3);
    EXPECT_EQ(locks->changes[2].action, LockAction::kForce);
}

struct NakCase {
    const char* header;
    std::vector<std::string> items;
    const char* reasonHas;  // a part of the reason, for the log
};

TEST(VideohubRequests, WhatCannotBeReadIsRefusedWithAReason) {
    // One bad line refuses the whole block, even after good ones: {"0 1", "2 x"} switches nothing.
    // A number too long for 64 bits is out of range, not unreadable. "0  1" fails because after
    // one space the rest is " 1", and "01" because it has no space to end the port. The last case
    // wants the escape byte written as text in the reason, so that it cannot act on a terminal
    // showing the log.
    const NakCase cases[] = {
        {"VIDEO OUTPUT ROUTING:", {"4 0"}, "output out of 0..3"},
        {"VIDEO OUTPUT ROUTING:", {"0 4"}, "input out of 0..3"},
        {"VIDEO OUTPUT ROUTING:", {"99999999999999999999 0"}, "out of 0..3"},
        {"VIDEO OUTPUT ROUTING:", {"0 1", "2 x"}, "\"2 x\""},
        {"VIDEO OUTPUT ROUTING:", {"0 1x"}, "not a number"},
        {"VIDEO OUTPUT ROUTING:", {"x 1"}, "not a port number"},
        {"VIDEO OUTPUT ROUTING:", {"01"}, "not a port number"},
        {"VIDEO OUTPUT ROUTING:", {"0  1"}, "not a number"},
        {"VIDEO OUTPUT ROUTING:", {"0 1 "}, "not a number"},
        {"VIDEO OUTPUT ROUTING:", {" 0 1"}, "not a port number"},
        {"VIDEO OUTPUT ROUTING:", {"-1 0"}, "not a port number"},
        {"VIDEO OUTPUT ROUTING:", {"0 +1"}, "not a number"},
        {"VIDEO OUTPUT ROUTING:", {"0 1", "0 2"}, "output 0 named twice"},
        {"INPUT LABELS:", {"0"}, "not a port number"},
        {"INPUT LABELS:", {"4 Five"}, "input out of 0..3"},
        {"INPUT LABELS:", {"1 A", "1 B"}, "input 1 named twice"},
        {"OUTPUT LABELS:", {"a Name"}, "not a port number"},
        {"VIDEO OUTPUT LOCKS:", {"0 X"}, "O, U or F"},
        {"VIDEO OUTPUT LOCKS:", {"0 o"}, "O, U or F"},
        {"VIDEO OUTPUT LOCKS:", {"0 OU"}, "O, U or F"},
        {"VIDEO OUTPUT LOCKS:", {"0"}, "not a port number"},
        {"VIDEO OUTPUT LOCKS:", {"5 O"}, "output out of 0..3"},
        {"PING:", {"0 1"}, "PING"},
        {"PROTOCOL PREAMBLE:", {"Version: 2.8"}, "not changed by a client"},
        {"VIDEOHUB DEVICE:", {"Friendly name: X"}, "not changed by a client"},
        {"CONFIGURATION:", {"Take Mode: true"}, "not changed by a client"},
        {"SERIAL PORT ROUTING:", {"0 1"}, "does not have"},
        {"VIDEO MONITORING OUTPUT ROUTING:", {"0 1"}, "does not have"},
        {"END PRELUDE:", {}, "not a block this router knows"},
        {"NETWORK:", {}, "not a block this router knows"},
        {"VIDEO INPUT STATUS:", {}, "not a block this router knows"},
        {"TAKE:", {"0 1"}, "not a block this router knows"},
        {"video output routing:", {"0 1"}, "not a block header"},
        {"VIDEO OUTPUT ROUTING", {"0 1"}, "not a block header"},
        {"VIDEO  OUTPUT ROUTING:", {"0 1"}, "not a block header"},
        {" PING:", {}, "not a block header"},
        {"PING: ", {}, "not a block header"},
        {":", {}, "not a block header"},
        {"ACK", {}, "not a block header"},
        {"0 1", {}, "not a block header"},
        {"\x1b[2J:", {}, "\\x1B[2J"},
    };
    for (const NakCase& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " " + testing::PrintToString(c.items));
        const Request request = ReadRequest(MakeBlock(c.header, c.items));
        const Refusal* refusal = std::get_if<Refusal>(&request);
        ASSERT_NE(refusal, nullptr);
        // Only a part is compared, so the wording around it may change.
        EXPECT_NE(refusal->reason.find(c.reasonHas), std::string::npos) << refusal->reason;
    }
    // Over a limit, even a block that would be read otherwise.
    const Request request = ReadRequest(Block{"PING:", {}, true});
    // The third field is true, so a PING that would otherwise be answered is refused for its size.
    ASSERT_TRUE(std::holds_alternative<Refusal>(request));
    EXPECT_NE(std::get<Refusal>(request).reason.find("1024"), std::string::npos);
}

// Arrays are indexed by port, and routes hold the input of each output: {2, 0, 3, 3} is written "0
// 2", "1 0", "2 3", "3 3". Input 3 feeds two outputs and input 1 none.
RouterView KnownView() {
    RouterView view;
    view.present = true;
    view.friendlyName = "Hall B";
    view.inputLabels = {"Blu-ray", "Laptop", "Camera", "Bühne"};
    view.outputLabels = {"Projector", "Stage", "Stream", "Booth"};
    view.routes = {2, 0, 3, 3};
    view.locks = {LockView::kUnlocked, LockView::kOwn, LockView::kOther, LockView::kUnlocked};
    return view;
}

TEST(VideohubBlocks, TheDumpOnConnectIsEveryBlockInOrder) {
    // Taken from UniqueId() so that this test is about the layout; the hash itself has its own
    // test below.
    const std::string id = UniqueId("Hall B");
    EXPECT_EQ(ConnectDump(KnownView()),
              "PROTOCOL PREAMBLE:\n"
              "Version: 2.8\n"
              "\n"
              "VIDEOHUB DEVICE:\n"
              "Device present: true\n"
              "Model name: KORVEX 4x4 HDMI Matrix\n"
              "Friendly name: Hall B\n"
              "Unique ID: " +
                  id +
                  "\n"
                  "Video inputs: 4\n"
                  "Video processing units: 0\n"
                  "Video outputs: 4\n"
                  "Video monitoring outputs: 0\n"
                  "Serial ports: 0\n"
                  "\n"
                  "INPUT LABELS:\n"
                  "0 Blu-ray\n"
                  "1 Laptop\n"
                  "2 Camera\n"
                  "3 Bühne\n"
                  "\n"
                  "OUTPUT LABELS:\n"
                  "0 Projector\n"
                  "1 Stage\n"
                  "2 Stream\n"
                  "3 Booth\n"
                  "\n"
                  "VIDEO OUTPUT LOCKS:\n"
                  "0 U\n"
                  "1 O\n"
                  "2 L\n"
                  "3 U\n"
                  "\n"
                  "VIDEO OUTPUT ROUTING:\n"
                  "0 2\n"
                  "1 0\n"
                  "2 3\n"
                  "3 3\n"
                  "\n"
                  "CONFIGURATION:\n"
                  "Take Mode: false\n"
                  "\n"
                  "END PRELUDE:\n"
                  "\n");
    // When the switch is back, all but the preamble.
    const std::string preamble = WholeBlock(BlockId::kProtocolPreamble, KnownView());
    // Ties the two dumps together: a block added to one of them alone fails here.
    EXPECT_EQ(preamble + StateDump(KnownView()), ConnectDump(KnownView()));
}

TEST(VideohubBlocks, WhileTheSwitchIsAwayOnlyThePreambleAndTheDeviceBlockAreSent) {
    RouterView view = KnownView();
    // The labels, routes and locks stay filled in, so the short dump comes from this flag and not
    // from missing data. END PRELUDE is left out as well.
    view.present = false;
    EXPECT_EQ(ConnectDump(view),
              "PROTOCOL PREAMBLE:\nVersion: 2.8\n\nVIDEOHUB DEVICE:\nDevice present: false\n\n");
    EXPECT_EQ(StateDump(view), "VIDEOHUB DEVICE:\nDevice present: false\n\n");
    // A client asking for the device block alone gets the same short form, without the name or the
    // port counts.
    EXPECT_EQ(WholeBlock(BlockId::kDevice, view), StateDump(view));
}

TEST(VideohubBlocks, PushesHoldTheChangedPortsAndNoRouteThatIsNotKnown) {
    const RouterView view = KnownView();
    EXPECT_EQ(LabelsBlock(BlockId::kInputLabels, view.inputLabels, 0b1010),
              "INPUT LABELS:\n1 Laptop\n3 Bühne\n\n");
    EXPECT_EQ(LabelsBlock(BlockId::kOutputLabels, view.outputLabels, 0b0001),
              "OUTPUT LABELS:\n0 Projector\n\n");
    EXPECT_EQ(LocksBlock(view.locks, 0b0110), "VIDEO OUTPUT LOCKS:\n1 O\n2 L\n\n");
    EXPECT_EQ(RoutingBlock(view.routes, 0b1000), "VIDEO OUTPUT ROUTING:\n3 3\n\n");

    // Output 1 has no known route and output 3 has an input beyond 0..3; both lines are left out,
    // though the mask asks for all ports.
    const std::array<std::optional<int>, kPorts> routes = {0, std::nullopt, 3, 7};
    EXPECT_EQ(RoutingBlock(routes, kAllPorts), "VIDEO OUTPUT ROUTING:\n0 0\n2 3\n\n");
    // With its only port unknown the block still has its header and empty line, so the client's
    // reading of the stream stays in step.
    EXPECT_EQ(RoutingBlock(routes, 0b0010), "VIDEO OUTPUT ROUTING:\n\n");

    EXPECT_EQ(kAck, "ACK\n\n");
    EXPECT_EQ(kNak, "NAK\n\n");
}

TEST(VideohubBlocks, AControlCharacterInANameCannotEndItsLine) {
    RouterView view = KnownView();
    view.friendlyName = "Hall\nB\r";
    // Written as it is, this name would put "PING:" on a line of its own.
    view.inputLabels[0] = "A\nPING:";
    // Each control character becomes one space, so the CR at the end leaves a space before the
    // line end.
    EXPECT_NE(WholeBlock(BlockId::kDevice, view).find("Friendly name: Hall B \n"),
              std::string::npos);
    EXPECT_EQ(LabelsBlock(BlockId::kInputLabels, view.inputLabels, 1),
              "INPUT LABELS:\n0 A PING:\n\n");
}

TEST(VideohubBlocks, LocksAreShownAsTheViewerSeesThem) {
    // Indexed by output; no owner means unlocked. The last owner is not an address, so it is
    // someone else to both viewers.
    const std::array<std::optional<std::string>, kPorts> owners = {"127.0.0.1", std::nullopt,
                                                                   "127.0.0.2", "mqtt"};
    const std::array<LockView, kPorts> first = {LockView::kOwn, LockView::kUnlocked,
                                                LockView::kOther, LockView::kOther};
    const std::array<LockView, kPorts> second = {LockView::kOther, LockView::kUnlocked,
                                                 LockView::kOwn, LockView::kOther};
    // The same owners give different answers: output 0 is the first viewer's own lock, and
    // another's to the second.
    EXPECT_EQ(LocksSeenBy(owners, "127.0.0.1"), first);
    EXPECT_EQ(LocksSeenBy(owners, "127.0.0.2"), second);
}

TEST(VideohubBlocks, TheUniqueIdIsTheLow48BitsOfTheNamesFnv1aHash) {
    // FNV-1a 64 of "" is CBF29CE484222325, of "a" AF63DC4C8601EC8C.
    EXPECT_EQ(UniqueId(""), "9CE484222325");
    EXPECT_EQ(UniqueId("a"), "DC4C8601EC8C");
    // The id depends on the name alone, so it stays the same from one call to the next and changes
    // when the device is renamed.
    EXPECT_EQ(UniqueId("Hall B"), UniqueId("Hall B"));
    EXPECT_NE(UniqueId("Hall B"), UniqueId("Hall C"));
}

}  // namespace
