#include "TestSupport/HangBound.h"

#include <unistd.h>

namespace testsupport {

void endThisChildIfItHangs() {
    ::alarm(static_cast<unsigned>(hangBound.count()));
}

}  // namespace testsupport
