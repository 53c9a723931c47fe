/*
 * Works out the "PC Set" settings that suit one or several displays and explains in notes what was
 * left out or offered in excess. MatchDisplays turns each EDID into a DisplayView, which holds the
 * settings for that display alone, the exact forms it takes and its own notes. Several views are
 * then reduced to their common settings; a single view's settings are used as they are. Last, the
 * chosen settings are compared with each view again, because one caption covers several timings
 * and may offer some that a display lacks. The form tables are shared by these steps, and the
 * views' arrays run parallel to them.
 */
#include "edid/DisplayMatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "edid/EdidCaptions.h"

namespace {

using Flag = std::int32_t PortEdidConfig::*;

// ==== Video ====================================================================================

constexpr double kNtsc = 1000.0 / 1001.0;

// A form of an HDMI caption: its CTA-861 video code, the HDMI VIC that stands for the same
// timing (0: none), and the timing.
struct HdmiForm {
    Flag flag;
    int vic;
    int hdmiVic;
    ListedTiming timing;
};
// One flag has several rows, since a caption switches all its timings together. Rows such as codes
// 2 and 3 have the same size and rate, so a detailed timing that fits one fits both, while a video
// code picks out a single row.
constexpr HdmiForm kHdmiForms[] = {
    {&PortEdidConfig::b4K2K, 93, 3, {3840, 2160, false, 24}},
    {&PortEdidConfig::b4K2K, 94, 2, {3840, 2160, false, 25}},
    {&PortEdidConfig::b4K2K, 95, 1, {3840, 2160, false, 30}},
    {&PortEdidConfig::b1080p, 16, 0, {1920, 1080, false, 60}},
    {&PortEdidConfig::b1080p, 31, 0, {1920, 1080, false, 50}},
    {&PortEdidConfig::b1080p24, 32, 0, {1920, 1080, false, 24}},
    {&PortEdidConfig::b1080i, 5, 0, {1920, 1080, true, 60}},
    {&PortEdidConfig::b1080i, 20, 0, {1920, 1080, true, 50}},
    {&PortEdidConfig::b720p, 4, 0, {1280, 720, false, 60}},
    {&PortEdidConfig::b720p, 19, 0, {1280, 720, false, 50}},
    {&PortEdidConfig::b480p576p, 2, 0, {720, 480, false, 60 * kNtsc}},
    {&PortEdidConfig::b480p576p, 3, 0, {720, 480, false, 60 * kNtsc}},
    {&PortEdidConfig::b480p576p, 17, 0, {720, 576, false, 50}},
    {&PortEdidConfig::b480p576p, 18, 0, {720, 576, false, 50}},
    {&PortEdidConfig::b480i576i, 6, 0, {1440, 480, true, 60 * kNtsc}},
    {&PortEdidConfig::b480i576i, 7, 0, {1440, 480, true, 60 * kNtsc}},
    {&PortEdidConfig::b480i576i, 21, 0, {1440, 576, true, 50}},
    {&PortEdidConfig::b480i576i, 22, 0, {1440, 576, true, 50}},
};
constexpr std::size_t kHdmiFormCount = std::size(kHdmiForms);

// A VESA caption's size; "at 60" is 59.5 to 60.5 Hz, "at 75" 74.5 to 75.5, whatever the
// blanking.
struct VesaForm {
    Flag flag;
    int h, v;
    double hz;
};
// The 640x480 row must stay first: ReadVideo uses index 0 to tell whether a display takes 640x480.
// 1280x1024 has two rows because its caption covers both rates.
constexpr VesaForm kVesaForms[] = {
    {&PortEdidConfig::bVesa640x480, 640, 480, 60},
    {&PortEdidConfig::bVesa800x600, 800, 600, 60},
    {&PortEdidConfig::bVesa1024x768, 1024, 768, 60},
    {&PortEdidConfig::bVesa1280x1024, 1280, 1024, 60},
    {&PortEdidConfig::bVesa1280x1024, 1280, 1024, 75},
    {&PortEdidConfig::bVesa1440x900, 1440, 900, 60},
    {&PortEdidConfig::bVesa1680x1050, 1680, 1050, 60},
    {&PortEdidConfig::bVesa1920x1200, 1920, 1200, 60},
};
// This tolerance is in Hz, whereas the one for HDMI forms is a fraction of the nominal rate.
constexpr double kVesaRateTolerance = 0.5;
constexpr double kHdmiRateTolerance = 0.005;

// A 1280x1024 timing computed from its clock as 60.02 Hz fits the 60 Hz row and not the 75 Hz one.
// Interlaced timings fit no VESA row.
bool IsVesaForm(const ListedTiming& t, const VesaForm& form) {
    return !t.interlaced && t.hActive == form.h && t.vActive == form.v &&
           std::fabs(t.fieldRateHz - form.hz) <= kVesaRateTolerance;
}

// Size and scan must agree exactly and the rate within half a percent. That margin joins a rate
// with its 1000/1001 variant, which the video codes here treat as one timing.
bool IsHdmiForm(const ListedTiming& t, const HdmiForm& form) {
    const ListedTiming& f = form.timing;
    return t.hActive == f.hActive && t.vActive == f.vActive && t.interlaced == f.interlaced &&
           std::fabs(t.fieldRateHz - f.fieldRateHz) <= kHdmiRateTolerance * f.fieldRateHz;
}

// CTA-861 video codes 1..127 for notes: size, scan and nominal field rate.
struct VicTiming {
    int vic;
    ListedTiming timing;
};
constexpr VicTiming VicOf(int vic, int h, int v, bool i, double hz) {
    return {vic, {h, v, i, hz}};
}
// Used for the wording of notes alone; whether a code is carried is decided by `kHdmiForms`. The
// lookup goes by the `vic` field and not by position.
const VicTiming kVicTimings[] = {
    VicOf(1, 640, 480, false, 59.94),   VicOf(2, 720, 480, false, 59.94),
    VicOf(3, 720, 480, false, 59.94),   VicOf(4, 1280, 720, false, 60),
    VicOf(5, 1920, 1080, true, 60),     VicOf(6, 1440, 480, true, 59.94),
    VicOf(7, 1440, 480, true, 59.94),   VicOf(8, 1440, 240, false, 59.94),
    VicOf(9, 1440, 240, false, 59.94),  VicOf(10, 2880, 480, true, 59.94),
    VicOf(11, 2880, 480, true, 59.94),  VicOf(12, 2880, 240, false, 59.94),
    VicOf(13, 2880, 240, false, 59.94), VicOf(14, 1440, 480, false, 59.94),
    VicOf(15, 1440, 480, false, 59.94), VicOf(16, 1920, 1080, false, 60),
    VicOf(17, 720, 576, false, 50),     VicOf(18, 720, 576, false, 50),
    VicOf(19, 1280, 720, false, 50),    VicOf(20, 1920, 1080, true, 50),
    VicOf(21, 1440, 576, true, 50),     VicOf(22, 1440, 576, true, 50),
    VicOf(23, 1440, 288, false, 50),    VicOf(24, 1440, 288, false, 50),
    VicOf(25, 2880, 576, true, 50),     VicOf(26, 2880, 576, true, 50),
    VicOf(27, 2880, 288, false, 50),    VicOf(28, 2880, 288, false, 50),
    VicOf(29, 1440, 576, false, 50),    VicOf(30, 1440, 576, false, 50),
    VicOf(31, 1920, 1080, false, 50),   VicOf(32, 1920, 1080, false, 24),
    VicOf(33, 1920, 1080, false, 25),   VicOf(34, 1920, 1080, false, 30),
    VicOf(35, 2880, 480, false, 59.94), VicOf(36, 2880, 480, false, 59.94),
    VicOf(37, 2880, 576, false, 50),    VicOf(38, 2880, 576, false, 50),
    VicOf(39, 1920, 1080, true, 50),    VicOf(40, 1920, 1080, true, 100),
    VicOf(41, 1280, 720, false, 100),   VicOf(42, 720, 576, false, 100),
    VicOf(43, 720, 576, false, 100),    VicOf(44, 1440, 576, true, 100),
    VicOf(45, 1440, 576, true, 100),    VicOf(46, 1920, 1080, true, 120),
    VicOf(47, 1280, 720, false, 120),   VicOf(48, 720, 480, false, 119.88),
    VicOf(49, 720, 480, false, 119.88), VicOf(50, 1440, 480, true, 119.88),
    VicOf(51, 1440, 480, true, 119.88), VicOf(52, 720, 576, false, 200),
    VicOf(53, 720, 576, false, 200),    VicOf(54, 1440, 576, true, 200),
    VicOf(55, 1440, 576, true, 200),    VicOf(56, 720, 480, false, 239.76),
    VicOf(57, 720, 480, false, 239.76), VicOf(58, 1440, 480, true, 239.76),
    VicOf(59, 1440, 480, true, 239.76), VicOf(60, 1280, 720, false, 24),
    VicOf(61, 1280, 720, false, 25),    VicOf(62, 1280, 720, false, 30),
    VicOf(63, 1920, 1080, false, 120),  VicOf(64, 1920, 1080, false, 100),
    VicOf(65, 1280, 720, false, 24),    VicOf(66, 1280, 720, false, 25),
    VicOf(67, 1280, 720, false, 30),    VicOf(68, 1280, 720, false, 50),
    VicOf(69, 1280, 720, false, 60),    VicOf(70, 1280, 720, false, 100),
    VicOf(71, 1280, 720, false, 120),   VicOf(72, 1920, 1080, false, 24),
    VicOf(73, 1920, 1080, false, 25),   VicOf(74, 1920, 1080, false, 30),
    VicOf(75, 1920, 1080, false, 50),   VicOf(76, 1920, 1080, false, 60),
    VicOf(77, 1920, 1080, false, 100),  VicOf(78, 1920, 1080, false, 120),
    VicOf(79, 1680, 720, false, 24),    VicOf(80, 1680, 720, false, 25),
    VicOf(81, 1680, 720, false, 30),    VicOf(82, 1680, 720, false, 50),
    VicOf(83, 1680, 720, false, 60),    VicOf(84, 1680, 720, false, 100),
    VicOf(85, 1680, 720, false, 120),   VicOf(86, 2560, 1080, false, 24),
    VicOf(87, 2560, 1080, false, 25),   VicOf(88, 2560, 1080, false, 30),
    VicOf(89, 2560, 1080, false, 50),   VicOf(90, 2560, 1080, false, 60),
    VicOf(91, 2560, 1080, false, 100),  VicOf(92, 2560, 1080, false, 120),
    VicOf(93, 3840, 2160, false, 24),   VicOf(94, 3840, 2160, false, 25),
    VicOf(95, 3840, 2160, false, 30),   VicOf(96, 3840, 2160, false, 50),
    VicOf(97, 3840, 2160, false, 60),   VicOf(98, 4096, 2160, false, 24),
    VicOf(99, 4096, 2160, false, 25),   VicOf(100, 4096, 2160, false, 30),
    VicOf(101, 4096, 2160, false, 50),  VicOf(102, 4096, 2160, false, 60),
    VicOf(103, 3840, 2160, false, 24),  VicOf(104, 3840, 2160, false, 25),
    VicOf(105, 3840, 2160, false, 30),  VicOf(106, 3840, 2160, false, 50),
    VicOf(107, 3840, 2160, false, 60),  VicOf(108, 1280, 720, false, 48),
    VicOf(109, 1280, 720, false, 48),   VicOf(110, 1680, 720, false, 48),
    VicOf(111, 1920, 1080, false, 48),  VicOf(112, 1920, 1080, false, 48),
    VicOf(113, 2560, 1080, false, 48),  VicOf(114, 3840, 2160, false, 48),
    VicOf(115, 4096, 2160, false, 48),  VicOf(116, 3840, 2160, false, 48),
    VicOf(117, 3840, 2160, false, 100), VicOf(118, 3840, 2160, false, 120),
    VicOf(119, 3840, 2160, false, 100), VicOf(120, 3840, 2160, false, 120),
    VicOf(121, 5120, 2160, false, 24),  VicOf(122, 5120, 2160, false, 25),
    VicOf(123, 5120, 2160, false, 30),  VicOf(124, 5120, 2160, false, 48),
    VicOf(125, 5120, 2160, false, 50),  VicOf(126, 5120, 2160, false, 60),
    VicOf(127, 5120, 2160, false, 100),
};
// HDMI VICs 1..4 (HDMI 1.4b 8.2.3).
const VicTiming kHdmiVicTimings[] = {
    VicOf(1, 3840, 2160, false, 30),
    VicOf(2, 3840, 2160, false, 25),
    VicOf(3, 3840, 2160, false, 24),
    VicOf(4, 4096, 2160, false, 24),
};

std::string Rate(double hz) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", hz);
    std::string rate = text;
    while (rate.back() == '0')
        rate.pop_back();
    if (rate.back() == '.')
        rate.pop_back();
    return rate;
}

// "1920x1080i at 50 Hz".
std::string TimingText(const ListedTiming& t) {
    return std::to_string(t.hActive) + "x" + std::to_string(t.vActive) + (t.interlaced ? "i" : "") +
           " at " + Rate(t.fieldRateHz) + " Hz";
}

// Gives "VIC 16 (1920x1080 at 60 Hz)", or just "VIC 200" when the table has no such code, so codes
// beyond the table can still be named.
template <std::size_t N>
std::string CodeText(const char* kind, int code, const VicTiming (&table)[N]) {
    std::string text = std::string(kind) + " " + std::to_string(code);
    for (const VicTiming& entry : table) {
        if (entry.vic == code)
            return text + " (" + TimingText(entry.timing) + ")";
    }
    return text;
}

std::string Quoted(const char* caption) {
    return std::string("\"") + caption + "\"";
}

// ==== Audio and speakers =======================================================================

constexpr int kFirstSlotFormat = 1, kLastSlotFormat = 14;
// The bits follow the order of a short audio descriptor's rate byte, as `Slot::rates` does.
constexpr std::uint8_t kBasicAudioRates = 0x07;  // 32, 44.1 and 48 kHz
constexpr int kPcm = 1;

// An audio slot taken out of the settings, with its rates packed into one byte so that two
// displays' rates can be intersected with a single &.
struct Slot {
    int format;
    int channelIndex;    // channels - 1
    std::uint8_t rates;  // a short audio descriptor's second byte
};

// The bounds check lets an unexpected format number from the settings or an EDID turn into text
// instead of an index past the table.
std::string FormatName(int format) {
    return format >= 0 && format < static_cast<int>(std::size(kAudioFormatNames))
               ? kAudioFormatNames[format]
               : "format " + std::to_string(format);
}

std::string ChannelsText(int channelIndex) {
    return std::to_string(channelIndex + 1) + " channel" + (channelIndex == 0 ? "" : "s");
}

// `slot` counts from 1 as the rate fields do, while the two arrays count from 0. Bit n of `rates`
// goes to the field of `kSampleRates[n]`, so that table must keep the descriptor's bit order. A
// value of all zeros empties the slot.
void SetSlot(PortEdidConfig& config, int slot, const Slot& value) {
    config.nAudioFormat[slot - 1] = value.format;
    config.nAudioChannels[slot - 1] = value.channelIndex;
    for (std::size_t bit = 0; bit < std::size(kSampleRates); ++bit)
        EdidField(config, kSampleRates[bit].field(slot)) = (value.rates >> bit) & 1;
}

// The reverse of SetSlot. Format 0 means an empty slot and is left out, so the position in the
// result need not be the slot's number.
std::vector<Slot> Slots(const PortEdidConfig& config) {
    std::vector<Slot> slots;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        if (config.nAudioFormat[slot - 1] == 0)
            continue;
        std::uint8_t rates = 0;
        for (std::size_t bit = 0; bit < std::size(kSampleRates); ++bit)
            rates |= EdidField(config, kSampleRates[bit].field(slot)) != 0 ? 1u << bit : 0u;
        slots.push_back({config.nAudioFormat[slot - 1], config.nAudioChannels[slot - 1], rates});
    }
    return slots;
}

// The speaker allocation's bits beyond the seven the switch has, by CTA-861-H's names: byte 1
// bit 7, then bytes 2 and 3 from bit 0; nullptr for a reserved bit.
constexpr const char* kOtherSpeakers[3][8] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "FLw/FRw"},
    {"TpFL/TpFR", "TpC", "TpFC", "LS/RS", "LFE2", "TpBC", "SiL/SiR", "TpSiL/TpSiR"},
    {"TpBL/TpBR", "BtFC", "BtFL/BtFR", "TpLS/TpRS", "LSd/RSd", nullptr, nullptr, nullptr},
};
// The low seven bits of allocation byte 1 have fields in the settings. Masking them off leaves bit
// 7 as the one bit of that byte to report, so the null names before it in the table are not
// reached.
constexpr std::uint8_t kSwitchSpeakerBits = 0x7F;

// ==== One display ==============================================================================

// What one display takes, by the rules for a single display, and the notes that hold whatever
// the set of several becomes.
struct DisplayView {
    // Points into the caller's span, so a view must not outlive the displays passed to
    // MatchDisplays.
    const NamedDisplay* display = nullptr;
    PortEdidConfig settings{};
    // A flag in `settings` is on as soon as one of its forms is taken; these arrays remember which
    // ones, so that LackingNotes can name the rest. Their indices are those of the form tables.
    bool takenForms[kHdmiFormCount] = {};
    bool takenVesaForms[std::size(kVesaForms)] = {};
    bool takes640x480 = false;
    std::vector<std::string> notes;
};

// Collects video support from three places: video codes, HDMI VICs and listed timings. Each may
// switch the same caption on, and a repeat changes nothing in the settings. What fits no caption
// gets a note, except for established and standard timings.
void ReadVideo(const DisplayEdid& edid, DisplayView& view) {
    PortEdidConfig& s = view.settings;
    for (const int vic : edid.videoCodes) {
        bool carried = false;
        for (std::size_t f = 0; f < kHdmiFormCount; ++f) {
            // Code 4 turns on the 720p caption but marks just the 60 Hz row as taken. The 50 Hz
            // row, code 19, stays open unless the display lists it too.
            if (kHdmiForms[f].vic == vic) {
                view.takenForms[f] = true;
                s.*kHdmiForms[f].flag = 1;
                carried = true;
            }
        }
        // 640x480 at 59.94 Hz is in every composed set, whatever "640*480" says.
        if (vic == 1) {
            // This records support without switching the VESA caption on, since the timing is in
            // the set anyway.
            view.takes640x480 = true;
            carried = true;
        }
        if (!carried)
            view.notes.push_back(CodeText("VIC", vic, kVicTimings) + " is outside every caption");
    }
    for (const int value : edid.reservedVideoCodes)
        view.notes.push_back("a short video descriptor of value " + std::to_string(value) +
                             " is reserved; left out");
    for (const int hdmiVic : edid.hdmiVics) {
        bool carried = false;
        for (std::size_t f = 0; f < kHdmiFormCount; ++f) {
            // HDMI VIC 3 marks the same row as video code 93, so a display that lists 3840x2160 at
            // 24 Hz in either way is treated alike.
            if (kHdmiForms[f].hdmiVic == hdmiVic) {
                view.takenForms[f] = true;
                s.*kHdmiForms[f].flag = 1;
                carried = true;
            }
        }
        if (!carried)
            view.notes.push_back(CodeText("HDMI VIC", hdmiVic, kHdmiVicTimings) +
                                 " is outside every caption");
    }
    for (const VesaTiming& listed : edid.timings) {
        bool carried = false;
        for (std::size_t f = 0; f < std::size(kVesaForms); ++f) {
            if (IsVesaForm(listed.timing, kVesaForms[f])) {
                view.takenVesaForms[f] = true;
                s.*kVesaForms[f].flag = 1;
                carried = true;
            }
        }
        // A 640x480 timing near 60 Hz in any list counts here, as well as video code 1 above.
        view.takes640x480 |= IsVesaForm(listed.timing, kVesaForms[0]);
        // Established and standard timings are compared with the VESA captions alone and dropped
        // without a note if none fits. Those below are detailed timings, which may also stand for
        // an HDMI form.
        if (listed.source != TimingSource::Detailed)
            continue;
        for (std::size_t f = 0; f < kHdmiFormCount; ++f) {
            if (IsHdmiForm(listed.timing, kHdmiForms[f])) {
                view.takenForms[f] = true;
                s.*kHdmiForms[f].flag = 1;
                carried = true;
            }
        }
        if (!carried)
            view.notes.push_back("detailed timing " + std::to_string(listed.index) + " of block " +
                                 std::to_string(listed.block) + " (" + TimingText(listed.timing) +
                                 ") is outside every caption");
    }
}

// Puts the descriptors into the switch's slots in the EDID's order, then splits the speaker
// allocation into fields and notes. `number` counts every descriptor for the notes, while `slot`
// advances for stored ones alone.
void ReadAudio(const DisplayEdid& edid, DisplayView& view) {
    PortEdidConfig& s = view.settings;
    int slot = 0;
    int number = 0;
    for (const auto& sad : edid.audio) {
        ++number;
        // A descriptor starting 09 07 gives format 1, channel index 1 (two channels) and rate bits
        // 0x07. The masks drop the top bit of both bytes.
        const Slot value{(sad[0] >> 3) & 0xF, sad[0] & 0x7,
                         static_cast<std::uint8_t>(sad[1] & 0x7F)};
        const std::string which = "audio descriptor " + std::to_string(number);
        // Format 0 has to be refused, because in the settings it marks an empty slot.
        if (value.format < kFirstSlotFormat || value.format > kLastSlotFormat) {
            view.notes.push_back(which + ": format code " + std::to_string(value.format) +
                                 " is beyond the switch's formats; left out");
        } else if (slot == kAudioSlots) {
            view.notes.push_back(which + " (" + FormatName(value.format) + ", " +
                                 ChannelsText(value.channelIndex) +
                                 ") is past the eight the switch carries; left out");
        } else {
            SetSlot(s, ++slot, value);
        }
    }
    // Basic audio without descriptors becomes two-channel PCM at the three basic rates. The test
    // is on the EDID's descriptors, so one that was left out above still prevents this fallback.
    if (edid.audio.empty() && edid.basicAudio)
        SetSlot(s, 1, {kPcm, 1, kBasicAudioRates});

    if (!edid.speakers)
        return;
    const auto& allocation = *edid.speakers;
    // Bit n of the first byte belongs to `kSpeakers[n]`, so the table's order must follow the
    // allocation's bits.
    for (std::size_t bit = 0; bit < std::size(kSpeakers); ++bit)
        s.*kSpeakers[bit].field = (allocation[0] >> bit) & 1;
    for (std::size_t byte = 0; byte < allocation.size(); ++byte) {
        // For the first byte just the bit without a field remains; the other two bytes have no
        // fields at all, so each bit set in them ends in a note.
        const int others = byte == 0 ? allocation[0] & ~kSwitchSpeakerBits : allocation[byte];
        for (int bit = 0; bit < 8; ++bit) {
            if ((others & (1 << bit)) == 0)
                continue;
            const char* name = kOtherSpeakers[byte][bit];
            view.notes.push_back(name != nullptr
                                     ? std::string("speaker ") + name +
                                           ": beyond the switch's speakers; left out"
                                     : "speaker allocation byte " + std::to_string(byte + 1) +
                                           ", bit " + std::to_string(bit) + ": reserved; left out");
        }
    }
}

// DVI: no audio, speakers, YCbCr, deep colour or 3D; says what of them the EDID had.
void MakeDvi(const DisplayEdid& edid, DisplayView& view) {
    PortEdidConfig& s = view.settings;
    // Has to be worked out before the clearing below, or there would be nothing left to report.
    const bool lost =
        !Slots(s).empty() || s.bYcbcr444 != 0 || s.bYcbcr422 != 0 || edid.speakers.has_value();
    for (const auto& [caption, field] : kSpeakers)
        s.*field = 0;
    // Clears all slots, not just the filled ones, so that Slots finds none in a DVI view.
    for (int slot = 1; slot <= kAudioSlots; ++slot)
        SetSlot(s, slot, {0, 0, 0});
    s.bYcbcr444 = s.bYcbcr422 = s.bDeep30 = s.bDeep36 = s.bDeep48 = s.b3D = 0;
    s.bDvi = 1;
    view.notes.push_back(std::string("DVI: the display's EDID has ") +
                         (edid.cta ? "no HDMI vendor block" : "no CTA-861 extension") +
                         (lost ? "; its audio, speakers and YCbCr are left out" : ""));
}

// Builds the settings for one display as if it were the only one. The notes added here hold for
// the display itself, whichever common set is chosen later.
DisplayView ViewOf(const NamedDisplay& display) {
    const DisplayEdid& edid = display.edid;
    DisplayView view;
    view.display = &display;
    PortEdidConfig& s = view.settings;
    s.nEdidMode = kEdidModePc;
    ReadVideo(edid, view);
    s.bYcbcr444 = edid.ycbcr444;
    s.bYcbcr422 = edid.ycbcr422;
    s.bDeep30 = edid.deep30;
    s.bDeep36 = edid.deep36;
    s.bDeep48 = edid.deep48;
    s.b3D = edid.threeD;
    ReadAudio(edid, view);
    // Must come after the flags and the audio have been filled in, since it wipes them. Without an
    // HDMI vendor block the display is treated as DVI, even if a CTA-861 extension declares audio.
    // The video captions are kept.
    if (!edid.hdmi)
        MakeDvi(edid, view);
    if (edid.hdrStatic)
        view.notes.push_back("HDR static metadata: the composed set cannot carry it");
    if (edid.hdrDynamic)
        view.notes.push_back("HDR dynamic metadata: the composed set cannot carry it");
    if (edid.ycbcr420)
        view.notes.push_back("YCbCr 4:2:0: the composed set cannot carry it");
    if (edid.hdmiForum)
        view.notes.push_back(
            "HDMI 2.x capabilities (HDMI Forum block): the composed set is HDMI 1.4");
    for (const std::string& block : edid.unreadBlocks)
        view.notes.push_back(block + " is not read");
    return view;
}

// ==== Several displays =========================================================================

std::string Names(const std::vector<const DisplayView*>& views) {
    std::string text;
    for (std::size_t i = 0; i < views.size(); ++i)
        text += (i == 0 ? "" : i + 1 == views.size() ? " and " : ", ") + views[i]->display->name;
    return text;
}

// A flag of the common set: on when every display has it; a note names those that lack it.
void Common(Flag flag, const std::string& what, const std::vector<DisplayView>& views,
            EdidMatch& match) {
    // A flag that no display has is off without a note, because nothing was given up. With two
    // displays of which one has it, the note names the other.
    std::vector<const DisplayView*> lacking;
    for (const DisplayView& view : views) {
        if (view.settings.*flag == 0)
            lacking.push_back(&view);
    }
    match.settings.*flag = lacking.empty() ? 1 : 0;
    if (!lacking.empty() && lacking.size() < views.size())
        match.notes.push_back(what + " off: " + Names(lacking) +
                              (lacking.size() == 1 ? " lacks it" : " lack it"));
}

// The formats of every display in turn, each once: those that all have come in the first
// display's order.
void CommonAudio(const std::vector<DisplayView>& views, EdidMatch& match) {
    int slot = 0;
    std::vector<int> formats;
    for (const DisplayView& source : views) {
        for (const Slot& first : Slots(source.settings)) {
            // `formats` also holds formats that were dropped, so their note appears once and not
            // again when the next display's slots are gone through. It also skips a display's
            // further descriptors of the same format.
            if (std::find(formats.begin(), formats.end(), first.format) != formats.end())
                continue;
            formats.push_back(first.format);
            // Starts from the source's own descriptor. The inner loop visits the source as well,
            // but finds that same descriptor and leaves the values as they are.
            Slot common = first;
            std::vector<const DisplayView*> lacking;
            const DisplayView* fewest = &source;
            for (const DisplayView& view : views) {
                // Its first descriptor of the format.
                const std::vector<Slot> slots = Slots(view.settings);
                const auto found = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) {
                    return s.format == first.format;
                });
                if (found == slots.end()) {
                    lacking.push_back(&view);
                    continue;
                }
                // The strict comparison makes `fewest` the first display with the lowest count,
                // which is the one the note names.
                if (found->channelIndex < common.channelIndex) {
                    common.channelIndex = found->channelIndex;
                    fewest = &view;
                }
                common.rates &= found->rates;
            }
            const std::string name = FormatName(first.format);
            // Checked before the rates, since the intersection covers just those displays that
            // have the format.
            if (!lacking.empty()) {
                match.notes.push_back("audio: " + name + " left out: " + Names(lacking) +
                                      (lacking.size() == 1 ? " lacks it" : " lack it"));
                continue;
            }
            if (common.rates == 0) {
                match.notes.push_back("audio: " + name +
                                      " left out: no sample rate that every display takes");
                continue;
            }
            if (common.channelIndex < first.channelIndex)
                match.notes.push_back("audio: " + name + " at " +
                                      ChannelsText(common.channelIndex) + ", as " +
                                      fewest->display->name + " takes");
            // A format stored here is in every display and therefore in the first one, which has
            // at most `kAudioSlots` of them, so `slot` cannot run past the last slot.
            SetSlot(match.settings, ++slot, common);
        }
    }
}

// Video captions are compared first because they apply to DVI and HDMI alike. The comparison is by
// caption: if A has 720p at 60 Hz and B at 50 Hz, the caption stays on, and LackingNotes later
// tells each what it lacks.
EdidMatch CommonSet(const std::vector<DisplayView>& views) {
    EdidMatch match;
    PortEdidConfig& s = match.settings;
    s.nEdidMode = kEdidModePc;
    for (const CaptionedFlag& format : kVideoFormats)
        Common(format.field, Quoted(format.caption), views, match);
    std::vector<const DisplayView*> dvi;
    for (const DisplayView& view : views) {
        if (view.settings.bDvi != 0)
            dvi.push_back(&view);
    }
    // A single DVI display decides for all. The early return skips deep colour, YCbCr, 3D,
    // speakers and audio, so these stay as in a fresh EdidMatch, and one note replaces a note for
    // each feature.
    if (!dvi.empty()) {
        s.bDvi = 1;
        match.notes.push_back(
            "DVI: " + Names(dvi) + (dvi.size() == 1 ? " is" : " are") +
            " DVI, so the set is DVI: no audio, speakers, YCbCr, deep colour or 3D");
        return match;
    }
    for (const DeepColour& deep : kDeepColours)
        Common(deep.field, std::to_string(deep.bits) + "-bit deep colour", views, match);
    Common(&PortEdidConfig::bYcbcr444, "YCbCr 4:4:4", views, match);
    Common(&PortEdidConfig::bYcbcr422, "YCbCr 4:2:2", views, match);
    Common(&PortEdidConfig::b3D, "3D", views, match);
    for (const CaptionedFlag& speaker : kSpeakers)
        Common(speaker.field, "speaker " + std::string(speaker.caption), views, match);
    CommonAudio(views, match);
    return match;
}

// ==== What the set offers that a display lacks =================================================

void LackingNotes(const PortEdidConfig& set, const DisplayView& view,
                  std::vector<std::string>& notes) {
    for (const CaptionedFlag& format : kVideoFormats) {
        if (set.*format.field == 0)
            continue;
        std::string forms;
        for (std::size_t f = 0; f < kHdmiFormCount; ++f) {
            // Passes over rows of other captions and rows the display takes. For a display with
            // code 2 alone, the caption for 480p and 576p yields the codes 3, 17 and 18.
            if (kHdmiForms[f].flag != format.field || view.takenForms[f])
                continue;
            forms += (forms.empty() ? "" : ", ") + CodeText("VIC", kHdmiForms[f].vic, kVicTimings);
        }
        for (std::size_t f = 0; f < std::size(kVesaForms); ++f) {
            const VesaForm& form = kVesaForms[f];
            if (form.flag != format.field || view.takenVesaForms[f])
                continue;
            forms += (forms.empty() ? "" : ", ") + TimingText({form.h, form.v, false, form.hz});
        }
        if (!forms.empty())
            notes.push_back(Quoted(format.caption) + " also offers " + forms +
                            ", which the display lacks");
    }
    // This does not depend on a caption, because the timing is part of the set even with "640*480"
    // off.
    if (!view.takes640x480)
        notes.push_back(
            "every composed set offers 640x480 at 60 Hz (every CTA-861 sink must take it), which "
            "the display lacks");
    const DisplayEdid& edid = view.display->edid;
    const bool deep = set.bDeep30 != 0 || set.bDeep36 != 0 || set.bDeep48 != 0;
    // The settings have no separate switch for this combination. It follows from deep colour and
    // YCbCr 4:4:4 being on together, so the display's own flag for it is looked up in the EDID.
    if (set.bDvi == 0 && deep && set.bYcbcr444 != 0 && !edid.deepY444)
        notes.push_back(
            "deep colour in YCbCr 4:4:4 comes with deep colour and YCbCr 4:4:4, which the "
            "display lacks");
}

}  // namespace

// With no displays the result has the PC mode set and no notes. With several, the notes of the
// common set come first, then those of each display in the order given, with its name in front.
EdidMatch MatchDisplays(std::span<const NamedDisplay> displays) {
    std::vector<DisplayView> views;
    for (const NamedDisplay& display : displays)
        views.push_back(ViewOf(display));
    const bool several = views.size() > 1;
    EdidMatch match;
    match.settings.nEdidMode = kEdidModePc;
    if (several) {
        match = CommonSet(views);
    } else if (!views.empty()) {
        match.settings = views[0].settings;
    }
    for (const DisplayView& view : views) {
        // Works on a copy, so the notes about the chosen set do not become part of the view.
        std::vector<std::string> notes = view.notes;
        LackingNotes(match.settings, view, notes);
        for (const std::string& note : notes)
            match.notes.push_back(several ? view.display->name + ": " + note : note);
    }
    return match;
}
