// The shared helpers that tell the user in a box.
#include "control/app/Helpers.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

bool StoredOrTold(const platform::Profile::Batch& values, unsigned notStored)
{
    platform::Profile p("Rastor");
    if (values.Empty() || p.Write(values))
        return true;
    ui::MessageBox(NotStoredText(p.FilePath(), LoadStringById(notStored)), "",
                   ui::MB_OK | ui::MB_ICONERROR);
    return false;
}

}  // namespace rastor
