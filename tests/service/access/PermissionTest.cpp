// What each role may do: the table of requests by role, row by row for every role, each cell
// tried on outputs of the scope, outside it and both; and the refusal's exact words.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "service/access/Permission.h"
#include "service/access/Role.h"

namespace {

using namespace service::access;

// Who may: everyone, nobody of the role, or a scoped role on its own outputs only.
enum class May { kYes, kNo, kOwn };
// Short aliases for the table below, where each cell is one letter.
constexpr May Y = May::kYes;
constexpr May N = May::kNo;
constexpr May O = May::kOwn;

// Cells are matched to roles by position: may[i] is what kRoles[i] may do, so a role added or
// moved in one must be added or moved in the other. A row with fewer than five cells still
// compiles, and the cells left out become kYes, the enumerator with value 0.
struct Row {
    Action action;
    // Printed when a check fails; it plays no part in the verdict.
    const char* request;
    // metrics, view, control, control:OUTPUTS, admin
    std::array<May, 5> may;
};

// The table as the service documents it, written here again on its own.
constexpr Row kRows[] = {
    {Action::kMetrics, "GET /metrics", {Y, Y, Y, Y, Y}},
    {Action::kRead, "every other GET and the page", {N, Y, Y, Y, Y}},
    {Action::kRoute, "PUT /api/v1/routes", {N, N, Y, O, Y}},
    {Action::kReadRoutes, "POST /api/v1/routes/read", {N, N, Y, Y, Y}},
    {Action::kApplyScene, "POST /api/v1/scenes/NAME/apply", {N, N, Y, O, Y}},
    {Action::kLock, "PUT /api/v1/locks lock", {N, N, Y, O, Y}},
    {Action::kUnlock, "PUT /api/v1/locks unlock", {N, N, Y, O, Y}},
    {Action::kForce, "PUT /api/v1/locks force", {N, N, N, N, Y}},
    {Action::kEditLabels, "labels", {N, N, N, N, Y}},
    {Action::kEditScenes, "scenes (put, delete)", {N, N, N, N, Y}},
    {Action::kApplyEdid, "EDID apply", {N, N, N, N, Y}},
    {Action::kEditSchedules, "schedules (put, delete, enable)", {N, N, N, N, Y}},
};

// Bit n-1 stands for output n, so 0b0100 is output 3.
constexpr OutputBits kScope = 0b0011;  // outputs 1 and 2
// In the column order of Row::may. Only the scoped role carries output bits; the others have 0.
constexpr std::array<Role, 5> kRoles{{
    {RoleKind::kMetrics, 0},
    {RoleKind::kView, 0},
    {RoleKind::kControl, 0},
    {RoleKind::kControlOf, kScope},
    {RoleKind::kAdmin, 0},
}};

// Tries 12 actions by 5 roles by 6 sets of outputs, 360 verdicts in all. Actions that concern no
// output get the sets too, which shows that the outputs change the verdict in the kOwn cells
// alone.
TEST(Permission, EveryRowOfTheTableForEveryRole) {
    // Inside the scope, outside it, and a request that mixes both.
    constexpr OutputBits kTouched[] = {0b0001, 0b0011, 0b0100, 0b1100, 0b0101, 0b1111};
    for (const Row& row : kRows) {
        for (std::size_t column = 0; column < kRoles.size(); ++column) {
            const Role& role = kRoles[column];
            for (const OutputBits touched : kTouched) {
                // For a kOwn cell a single bit beyond the scope is enough to refuse. With 0b0101,
                // clearing the scope 0b0011 leaves 0b0100, so no is expected; 0b0011 leaves 0, so
                // yes.
                const bool allowed =
                    row.may[column] == Y || (row.may[column] == O && (touched & ~kScope) == 0);
                const std::optional<std::string> refusal = Refusal("t", role, row.action, touched);
                // An empty optional means allowed. Only the verdict is compared here; the wording
                // has its own test.
                EXPECT_EQ(!refusal.has_value(), allowed)
                    << row.request << " by " << DescribeRole(role) << " on outputs "
                    << OutputList(touched) << ": " << refusal.value_or("allowed");
            }
        }
    }
}

// One refused request and the whole sentence expected for it.
struct RefusalCase {
    const char* name;
    Role role;
    Action action;
    OutputBits touched;
    const char* refusal;
};

TEST(Permission, TheRefusalNamesTheTokenItsRoleAndWhatWasRefused) {
    // The outputs named depend on why the request fails. A scoped role that asks beyond its scope
    // is told just the outputs outside it: 0b1101 against 0b0011 gives 3,4 and leaves out output
    // 1. An action the role may not do at all names what was asked, as when "room" forces its own
    // output 3. No bits set leaves the outputs off, and a single one takes the singular "output".
    const RefusalCase cases[] = {
        {"wall-12",
         {RoleKind::kControlOf, 0b0011},
         Action::kRoute,
         0b0100,
         "the token \"wall-12\" (control of outputs 1,2) may not route output 3"},
        // A mixed request is refused whole, naming the outputs beyond the scope.
        {"wall-12",
         {RoleKind::kControlOf, 0b0011},
         Action::kRoute,
         0b1101,
         "the token \"wall-12\" (control of outputs 1,2) may not route outputs 3,4"},
        {"wall-12",
         {RoleKind::kControlOf, 0b0011},
         Action::kApplyScene,
         0b0110,
         "the token \"wall-12\" (control of outputs 1,2) may not apply a scene that routes "
         "output 3"},
        {"room",
         {RoleKind::kControlOf, 0b0100},
         Action::kLock,
         0b0001,
         "the token \"room\" (control of output 3) may not lock output 1"},
        {"room",
         {RoleKind::kControlOf, 0b0100},
         Action::kUnlock,
         0b1000,
         "the token \"room\" (control of output 3) may not unlock output 4"},
        {"room",
         {RoleKind::kControlOf, 0b0100},
         Action::kForce,
         0b0100,
         "the token \"room\" (control of output 3) may not force unlock output 3"},
        {"desk",
         {RoleKind::kControl, 0},
         Action::kForce,
         0b0011,
         "the token \"desk\" (control) may not force unlock outputs 1,2"},
        {"desk",
         {RoleKind::kControl, 0},
         Action::kEditLabels,
         0,
         "the token \"desk\" (control) may not change the labels"},
        {"desk",
         {RoleKind::kControl, 0},
         Action::kEditScenes,
         0,
         "the token \"desk\" (control) may not store or delete scenes"},
        {"desk",
         {RoleKind::kControl, 0},
         Action::kApplyEdid,
         0,
         "the token \"desk\" (control) may not apply EDID settings"},
        {"desk",
         {RoleKind::kControl, 0},
         Action::kEditSchedules,
         0,
         "the token \"desk\" (control) may not change the schedules"},
        {"dash",
         {RoleKind::kView, 0},
         Action::kRoute,
         0b1111,
         "the token \"dash\" (view) may not route outputs 1,2,3,4"},
        {"dash",
         {RoleKind::kView, 0},
         Action::kRoute,
         0,
         "the token \"dash\" (view) may not route"},
        {"dash",
         {RoleKind::kView, 0},
         Action::kReadRoutes,
         0,
         "the token \"dash\" (view) may not read the routes from the switch"},
        {"prom",
         {RoleKind::kMetrics, 0},
         Action::kRead,
         0,
         "the token \"prom\" (metrics) may not read anything but the metrics"},
    };
    // An optional without a value never equals a text, so a request wrongly allowed fails here
    // too.
    for (const RefusalCase& c : cases)
        EXPECT_EQ(Refusal(c.name, c.role, c.action, c.touched), c.refusal);
}

TEST(Permission, AScopedRoleMayDoWhatTouchesNoOutputOfAnother) {
    const Role wall{RoleKind::kControlOf, 0b0011};
    // With no output touched there is nothing outside the scope, so the request passes. The same
    // call by a view role is refused above.
    EXPECT_EQ(Refusal("wall-12", wall, Action::kRoute, 0), std::nullopt);
    EXPECT_EQ(Refusal("wall-12", wall, Action::kApplyScene, 0b0010), std::nullopt);
    // Reading routes is not bound to the scope: outputs 3 and 4 are outside it and still allowed.
    EXPECT_EQ(Refusal("wall-12", wall, Action::kReadRoutes, 0b1111), std::nullopt);
}

}  // namespace
