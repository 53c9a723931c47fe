// The tab control and the group box that paint their frames in bands of rows paint the pixels
// that Qt's own widgets paint, whatever their size, title, state and style sheet.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QTabWidget>
#include <QWidget>
#include <cctype>
#include <ostream>
#include <string>

#include "framework/ControlWidgets.h"

namespace {

// Grabbing renders the widget off screen, so nothing has to be shown. As images, two results
// compare by size and pixel content.
QImage Painted(QWidget& widget) {
    return widget.grab().toImage();
}

// GoogleTest accepts only letters, digits and underscores in these names, so each other character
// becomes an underscore: "tall, centred title" turns into "tall__centred_title". Names must stay
// different within a suite after this replacement.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    // The cast matters because isalnum is undefined for a negative char.
    for (const char* p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
    return name;
}

struct GroupBoxCase {
    const char* name;
    const char* title;
    int width;
    int height;
    Qt::Alignment alignment;
    bool checkable;
    bool enabled;
    const char* styleSheet;
};

// clang-format off
const GroupBoxCase kGroupBoxCases[] = {
    {"tall, centred title",        "HDMI Port Switch", 520, 300, Qt::AlignHCenter, false, true,  ""},
    {"one band, left title",       "Port",              80,  20, Qt::AlignLeft,    false, true,  ""},
    {"band edge under the title",  "Freq (KHz)",       112,  33, Qt::AlignLeft,    false, true,  ""},
    {"no title",                   "",                 200, 150, Qt::AlignLeft,    false, true,  ""},
    {"disabled",                   "Audio 1",          122, 117, Qt::AlignLeft,    false, false, ""},
    {"checkable",                  "Speak",            348, 140, Qt::AlignLeft,    true,  true,  ""},
    {"style sheet frame",          "EDID Detail Setting", 733, 380, Qt::AlignHCenter, false, true,
     "QGroupBox { border: 3px double palette(mid); margin-top: 0.6em; }"
     "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top center; }"},
};
// clang-format on

void PrintTo(const GroupBoxCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupBoxPaintTest : public testing::TestWithParam<GroupBoxCase> {};

// Both boxes have the same parent, so they inherit the same font and palette, and they go through
// the same setters in the same order. What differs in the images can then come only from the
// painting.
TEST_P(GroupBoxPaintTest, PaintsWhatQtsGroupBoxPaints) {
    const GroupBoxCase& c = GetParam();
    QWidget parent;
    fw::GroupBoxWidget banded(QString::fromUtf8(c.title), &parent);
    QGroupBox plain(QString::fromUtf8(c.title), &parent);
    // The cast gives both elements of the list one type, which a braced list in a range for needs.
    for (QGroupBox* box : {static_cast<QGroupBox*>(&banded), &plain}) {
        box->setAlignment(c.alignment);
        box->setCheckable(c.checkable);
        box->setEnabled(c.enabled);
        box->setStyleSheet(QString::fromUtf8(c.styleSheet));
        box->resize(c.width, c.height);
    }
    EXPECT_EQ(Painted(banded), Painted(plain));
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupBoxPaintTest, testing::ValuesIn(kGroupBoxCases),
                         CaseName<GroupBoxCase>);

// The page is given by its index from 0, so 1 selects "Advance".
struct TabCase {
    const char* name;
    int width;
    int height;
    int current;
};

const TabCase kTabCases[] = {
    {"the window's size", 1300, 800, 0},
    {"shorter than a band", 200, 50, 1},
    {"the second page", 640, 480, 1},
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// messages instead of its raw bytes.
void PrintTo(const TabCase& c, std::ostream* os) {
    *os << c.name;
}

class TabPaintTest : public testing::TestWithParam<TabCase> {};

TEST_P(TabPaintTest, PaintsWhatQtsTabWidgetPaints) {
    const TabCase& c = GetParam();
    QWidget parent;
    parent.resize(c.width, c.height);
    fw::TabWidget banded(&parent);
    QTabWidget plain(&parent);
    for (QTabWidget* tabs : {static_cast<QTabWidget*>(&banded), &plain}) {
        // Each tab widget needs pages of its own, since adding a page makes the tab widget its
        // parent and owner. One page given to both would move to the second.
        tabs->addTab(new QWidget, QStringLiteral("General"));
        tabs->addTab(new QWidget, QStringLiteral("Advance"));
        tabs->setCurrentIndex(c.current);
        tabs->resize(c.width, c.height);
    }
    EXPECT_EQ(Painted(banded), Painted(plain));
}

// The case names become the last part of the test names, so a single case can be picked with a
// filter, for example by "the_second_page".
INSTANTIATE_TEST_SUITE_P(Cases, TabPaintTest, testing::ValuesIn(kTabCases), CaseName<TabCase>);

}  // namespace
