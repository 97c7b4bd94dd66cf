#include "platform/posix/cifs/cifs.h"

#include "platform/posix/entry/little_endian.h"
#include "platform/posix/entry/record.h"

namespace platform::posix {

void overlay_cifs(const cifs_values& values, WIN32_FIND_DATAW& data) {
    if (values.attributes && values.attributes->size() == 4)
        data.dwFileAttributes = static_cast<DWORD>(little_endian(*values.attributes, 0, 4));
    // A FILETIME the server holds, shown as held: no saturation, no conversion.
    if (values.creation_time && values.creation_time->size() == 8)
        data.ftCreationTime = held_filetime(little_endian(*values.creation_time, 0, 8));
}

}  // namespace platform::posix
