#pragma once
// Printing one page: the printer dialog (a printer or a PDF file), and the print preview
// window whose print button goes through the same dialog. The page is drawn by the caller on
// a device context whose device units are the printer's pixels, from the paper's top left
// corner (the whole sheet, no margins), on A4 portrait until the page set-up chose another. In tests the active script answers the dialog with a
// PDF file and the preview with a picture of it.
#include <functional>
#include <string>

namespace platform::gfx {
class DeviceContext;
}

namespace ui {

struct PrintPage {
    int widthPx = 0;   // the sheet in device pixels
    int heightPx = 0;
    int dpiX = 0;
    int dpiY = 0;
};

using PrintDrawer = std::function<void(platform::gfx::DeviceContext& dc, const PrintPage& page)>;

// The page set-up: printer, paper and orientation, kept for the process and taken by every
// print and preview after it. False when cancelled.
bool PageSetupDialog();

// The printer dialog, then the page printed. False when cancelled or when printing failed.
bool PrintPageWithDialog(const std::string& documentName, const PrintDrawer& draw);
// The print preview of the page, modal; true when the user printed from it.
bool PreviewPage(const std::string& documentName, const PrintDrawer& draw);

}  // namespace ui
