#include "encoder/host/ParentWatch.h"

// Nothing to do here: the launcher sets PR_SET_PDEATHSIG in the child before it runs
// the program (platform/ChildProcessPosix.cpp).
void EndWithParent() {}
