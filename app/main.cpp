#include <cstdio>
#include <cstring>

#include "app/KORVEX.h"

namespace {

constexpr const char kHelp[] =
    "Usage: korvex [--help | --version]\n"
    "Controls a 4x4 HDMI matrix switch over a serial line, in one window: routes on the\n"
    "\"General\" page, each input's EDID settings on the \"Advance\" page. Pick the port and "
    "press\n"
    "\"Connect\"; COMn is the device named by KORVEX_COMn, else the n-th serial device present.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "The window needs a display. From scripts, or without a display, use korvexctl(1).\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything of the toolkit starts, so they work without a display; any
    // other argument is left alone, as the window has no command line.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("korvex %s\n", KORVEX_VERSION);
            return 0;
        }
    }
    return theApp.Run(argc, argv);
}
