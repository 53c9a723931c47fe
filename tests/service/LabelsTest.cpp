// The names of inputs and outputs: the document's shape, and the rules every face holds a name
// to, each refusal naming the label at fault.
#include <gtest/gtest.h>

#include <string>

#include "service/base/Json.h"
#include "service/state/Labels.h"

namespace {

using service::BadInput;
using service::Labels;

// Ports count from 1 in the document and from 0 in the arrays, so input "2" lands in inputs[1].
// Labels compare as a whole, which also proves that the names left out kept their defaults.
TEST(LabelsJson, NamesLeftOutKeepTheirDefaults) {
    const Labels labels = service::ReadLabels(
        service::ParseJson(R"({"inputs": {"2": "Blu-ray"}, "outputs": {"1": "Projector"}})"));
    Labels expected;
    expected.inputs[1] = "Blu-ray";
    expected.outputs[0] = "Projector";
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(service::ReadLabels(service::LabelsJson(labels)), labels);
    EXPECT_EQ(service::ReadLabels(service::ParseJson("{}")), Labels{});
}

// A misspelt key such as "input" is refused rather than skipped; otherwise the caller's names
// would be dropped without a word.
TEST(LabelsJson, DocumentsOfAnotherShapeAreRefused) {
    const std::string refused[] = {
        R"({"inputs": {"1": 3}})",
        R"({"inputs": {"5": "Five"}})",
        R"({"inputs": {"0": "Zero"}})",
        R"({"inputs": ["Blu-ray"]})",
        R"({"inputs": "Blu-ray"})",
        R"({"input": {"1": "Blu-ray"}})",
        R"(["Blu-ray"])",
    };
    for (const std::string& json : refused)
        EXPECT_THROW(service::ReadLabels(service::ParseJson(json)), BadInput) << json;
}

// `problem` is the start of the expected message, so a case may leave out what follows it.
struct NameCase {
    const char* name;
    bool input;  // else an output
    int port;    // 1..4
    std::string text;
    const char* problem;  // what the refusal says; nullptr: taken
};

// Length counts characters and not bytes: forty accented letters take 80 bytes and are taken. It
// is measured without the spaces around the name, so forty characters with three spaces around
// them pass too. Two inputs may not share a label, nor may one bear another's number, while
// outputs may do both; "None" in any case is refused for either.
TEST(LabelsProblem, EveryFaceHoldsANameToTheSameRules) {
    const std::string forty = std::string(39, 'x') + "y";
    std::string fortyAccents;
    for (int i = 0; i < 40; ++i)
        fortyAccents += "\xC3\xA9";  // é: two bytes, one character
    const NameCase cases[] = {
        {"a plain name", true, 1, "Blu-ray", nullptr},
        {"forty characters", true, 1, forty, nullptr},
        {"forty characters of two bytes each", true, 2, fortyAccents, nullptr},
        {"forty-one characters", true, 1, forty + "z",
         "the label of input 1 must be 1 to 40 characters, not 41"},
        {"empty", false, 3, "", "the label of output 3 must be 1 to 40 characters, not 0"},
        {"blanks only", true, 2, "   ", "the label of input 2 is blank"},
        {"a no-break space only", true, 2, "\xC2\xA0", "the label of input 2 is blank"},
        {"None", true, 3, "None", "the label of input 3 \"None\" stands for no input at all"},
        {"none in capitals, an output", false, 1, "NONE",
         "the label of output 1 \"NONE\" stands for no input at all"},
        {"a tab", true, 1, "a\tb", "the label of input 1 is not UTF-8 text"},
        {"a cut UTF-8 sequence", false, 4, "\xC3", "the label of output 4 is not UTF-8 text"},
        {"a surrogate", true, 4, "\xED\xA0\x80", "the label of input 4 is not UTF-8 text"},
        {"the label of another input", true, 2, "Input 1",
         "the label of input 2 \"Input 1\" is the label of input 1 too"},
        {"the number of another input", true, 1, "2",
         "the label of input 1 \"2\" is the number of input 2"},
        {"its own number", true, 3, "3", nullptr},
        {"an output named like an input", false, 2, "Input 1", nullptr},
        {"two outputs alike", false, 2, "Output 1", nullptr},
        {"an output named by a number", false, 1, "4", nullptr},
        {"spaces around a name", true, 2, " Spaced  ", nullptr},
        {"forty characters with spaces around them", false, 1, "\xC2\xA0 " + forty + " ", nullptr},
        {"another input's label with spaces around it", true, 2, " Input 1  ",
         "the label of input 2 \"Input 1\" is the label of input 1 too"},
        {"another input's number with spaces around it", true, 1, " 2\xE3\x80\x80",
         "the label of input 1 \"2\" is the number of input 2"},
        {"none with spaces around it", true, 4, " none ",
         "the label of input 4 \"none\" stands for no input at all"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The other names keep their defaults, and that is what the clashes rest on: "Input 1"
        // given to input 2 meets the default label of input 1.
        Labels labels;
        (c.input ? labels.inputs : labels.outputs)[c.port - 1] = c.text;
        const std::string problem = service::LabelsProblem(labels);
        // An empty string means that the labels are accepted. Otherwise the message is cut to the
        // expected length before comparing, and a message shorter than that still fails.
        if (c.problem == nullptr)
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.substr(0, std::string(c.problem).size()), c.problem) << problem;
    }
}

TEST(LabelsTrimmed, AreTheTextWithoutTheSpacesAroundIt) {
    // Trimming works on characters, not bytes: the no-break space is two bytes and goes as a
    // whole.
    EXPECT_EQ(service::TrimmedLabel(" \xC2\xA0Spaced  "), "Spaced");
    // Spaces inside a name stay, even two in a row.
    EXPECT_EQ(service::TrimmedLabel("Blu-ray  Disc"), "Blu-ray  Disc");
    // A byte order mark and a tab count as space here, so nothing is left.
    EXPECT_EQ(service::TrimmedLabel("\xEF\xBB\xBF\t "), "");
    Labels labels;
    labels.inputs[0] = " Spaced  ";
    // The thin space at the end takes three bytes. Trimmed handles inputs and outputs alike and
    // leaves the names that were not set at their defaults.
    labels.outputs[3] = "Screen\xE2\x80\x89";
    Labels expected;
    expected.inputs[0] = "Spaced";
    expected.outputs[3] = "Screen";
    EXPECT_EQ(service::Trimmed(labels), expected);
}

}  // namespace
