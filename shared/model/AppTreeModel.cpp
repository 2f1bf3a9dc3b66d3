/*
 * Renders a whole tree as text between a header and a footer line: first the root's children, then
 * the bundles, processes and flows handed in as orphans.
 */
#include "shared/model/AppTreeModel.h"

namespace kestovar {

std::string dumpAppTree(const AppBundle& root, int level, const std::vector<const AppBundle*>& orphanBundles,
                        const std::vector<const AppProcess*>& orphanProcesses,
                        const std::vector<const Flow*>& orphanFlows) {
    std::string text = "======== AppTreeModel dump ========\n";
    text += root.dumpChildren(level + 2);
    // `level` indents only the tree above; orphans start at column zero, in the order given.
    for (const auto* bundle : orphanBundles)
        text += "BUNDLE WITHOUT PARENT (Should not exist)\n" + bundle->dump(0);
    for (const auto* process : orphanProcesses) {
        text += "PROCESS WITHOUT PARENT (Should not exist)\n" + process->dump(0);
    }
    for (const auto* flow : orphanFlows)
        text += "FLOW WITHOUT PARENT (Should not exist)\n" + flow->description() + "\n";
    return text + "======== AppTreeModel dump end ========\n";
}

}  // namespace kestovar
