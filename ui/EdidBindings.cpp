/*
 * Sorts a binding table's control ids and merges neighbours into runs, so 1014..1028 becomes one
 * run and BuildMessageMap needs one entry for it.
 */
#include "ui/EdidBindings.h"

#include <algorithm>

std::vector<ControlIdRun> ControlIdRuns(std::span<const EdidControlBinding> bindings) {
    std::vector<int> ids;
    for (const EdidControlBinding& binding : bindings)
        ids.push_back(binding.controlId);
    std::sort(ids.begin(), ids.end());
    std::vector<ControlIdRun> runs;
    for (int id : ids) {
        if (!runs.empty() && runs.back().last + 1 == id)
            runs.back().last = id;
        else
            runs.push_back({id, id});
    }
    return runs;
}
