#pragma once
// The modeless filtered-selection sheet: an entity page (colour, thickness,
// line type, layer, kind) and a machining page. Closing it ends filtering.
#include "editor/app/MainFrm.h"

#include <memory>

namespace velmar {

std::unique_ptr<IFilterSheet> CreateFilterSheet(CMainFrame* frame);

}  // namespace velmar
