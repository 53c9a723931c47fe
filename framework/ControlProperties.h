// Dynamic Qt properties that the framework keeps on its controls' widgets. The dialog sets them
// when it builds and changes controls; the control objects read them.
#pragma once

namespace fw {

// bool, on combo boxes: the combo keeps its items in alphabetical order (Qt's own sorting
// would also reorder the items that are already there).
inline constexpr char kSortedProperty[] = "korvexSorted";

// bool, on tab controls: the selection is being changed by the program, which raises no
// notification.
inline constexpr char kProgrammaticProperty[] = "korvexProgrammatic";

}  // namespace fw
