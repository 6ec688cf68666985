/*
 * Releases the number before closing it, so even a failed close leaves nothing owned.
 */
#include "files/descriptor.h"

#include <unistd.h>

namespace wendlow::files {

int Descriptor::close() {
    if (fd_ < 0) return 0;
    return ::close(release());
}

}  // namespace wendlow::files
