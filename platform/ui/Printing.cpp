/*
 * Prints or previews one sheet through Qt. Printing and preview both set up a fresh QPrinter with
 * Prepare, which applies the last accepted page set-up, then pass it to Paint, which wraps a
 * QPainter in a device context for the caller's drawing function. The accepted set-up lives in one
 * static without a lock, so these functions belong on the GUI thread.
 */
#include "platform/ui/Printing.h"

#include "platform/gfx/QtDC.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Testing.h"

#include <QApplication>
#include <QPainter>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QScreen>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <cstdio>
#include <memory>

namespace ui {

namespace {

// 600 dpi keeps every position within a twentieth of a millimetre.
constexpr int kResolution = 600;

// What the page set-up chose: none until it was accepted once.
struct PageChoice {
    QString printerName;
    QPageLayout layout;
};
std::unique_ptr<PageChoice>& Choice()
{
    static std::unique_ptr<PageChoice> choice;
    return choice;
}

void Prepare(QPrinter& printer, const std::string& documentName)
{
    printer.setResolution(kResolution);
    // With the full page, the origin is the paper's corner and width() and height() span the whole
    // sheet: A4 at 600 dpi is about 4960 by 7016 pixels.
    printer.setFullPage(true);
    if (const auto& chosen = Choice()) {
        // An empty name leaves the printer that QPrinter picked itself.
        if (!chosen->printerName.isEmpty())
            printer.setPrinterName(chosen->printerName);
        printer.setPageSize(chosen->layout.pageSize());
        printer.setPageOrientation(chosen->layout.orientation());
    } else {
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageOrientation(QPageLayout::Portrait);
    }
    printer.setDocName(QString::fromStdString(documentName));
}

bool Paint(QPrinter& printer, const PrintDrawer& draw)
{
    QPainter painter;
    if (!painter.begin(&printer)) {
        std::fprintf(stderr, "L'impression sur %s ne peut pas commencer.\n", printer.outputFileName().toLocal8Bit().constData());
        return false;
    }
    {
        // The inner block destroys the device context before painter.end() closes the job.
        platform::gfx::QtDC dc(painter);
        PrintPage page;
        page.widthPx = printer.width();
        page.heightPx = printer.height();
        page.dpiX = printer.logicalDpiX();
        page.dpiY = printer.logicalDpiY();
        draw(dc, page);
    }
    return painter.end();
}

QWidget* Owner() { return QApplication::activeWindow(); }

}  // namespace

bool PageSetupDialog()
{
    QPrinter printer(QPrinter::HighResolution);
    Prepare(printer, std::string());
    QPageSetupDialog dialog(&printer, Owner());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Reached only on acceptance, so a cancelled dialog keeps the earlier choice.
    Choice() = std::make_unique<PageChoice>(PageChoice{printer.printerName(), printer.pageLayout()});
    return true;
}

bool PrintPageWithDialog(const std::string& documentName, const PrintDrawer& draw)
{
    QPrinter printer(QPrinter::HighResolution);
    Prepare(printer, documentName);
    std::string pdf;
    bool accepted = false;
    if (detail::ScriptPrintDialog(&pdf, &accepted)) {
        if (!accepted)
            return false;
        // With the format set first, a file name without the .pdf suffix still gives a PDF.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return Paint(printer, draw);
    }
    QPrintDialog dialog(&printer, Owner());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return Paint(printer, draw);
}

bool PreviewPage(const std::string& documentName, const PrintDrawer& draw)
{
    QPrinter printer(QPrinter::HighResolution);
    Prepare(printer, documentName);
    QPrintPreviewDialog preview(&printer, Owner());
    // The signal can come several times, for instance after a change of orientation in the
    // preview, so draw must be repeatable and take its sizes from the page it is given.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested,
                     [&draw](QPrinter* target) { Paint(*target, draw); });
    // As tall as the sheet allows, never taller than the screen it opens on.
    QSize size(900, 1000);
    // With 1366 x 728 available, nine tenths is 1229 x 655, and the window becomes 900 x 655.
    if (const QScreen* screen = Owner() != nullptr ? Owner()->screen() : QApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    preview.resize(size);
    if (testing::Script::Active() != nullptr) {
        // exec() would block here, so the preview is shown without its own loop and the pending
        // events are run before the script looks at it.
        preview.show();
        QApplication::processEvents();
        bool print = false;
        detail::ScriptPrintPreview(&preview, &print);
        preview.close();
        return print && PrintPageWithDialog(documentName, draw);
    }
    // The dialog's own print button prints through the printer dialog it opens.
    return preview.exec() == QDialog::Accepted;
}

}  // namespace ui
