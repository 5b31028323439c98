#include "platform/ui/Printing.h"

#include "platform/gfx/QtDC.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Testing.h"

#include <QApplication>
#include <QPainter>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <cstdio>

namespace ui {

namespace {

// 600 dpi keeps every position within a twentieth of a millimetre.
constexpr int kResolution = 600;

void Prepare(QPrinter& printer, const std::string& documentName)
{
    printer.setResolution(kResolution);
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setDocName(QString::fromStdString(documentName));
}

bool Paint(QPrinter& printer, const PrintDrawer& draw)
{
    QPainter painter;
    if (!painter.begin(&printer)) {
        std::fprintf(stderr, "cannot start printing on %s\n", printer.outputFileName().toLocal8Bit().constData());
        return false;
    }
    {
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

bool PrintPageWithDialog(const std::string& documentName, const PrintDrawer& draw)
{
    QPrinter printer(QPrinter::HighResolution);
    Prepare(printer, documentName);
    std::string pdf;
    bool accepted = false;
    if (detail::ScriptPrintDialog(&pdf, &accepted)) {
        if (!accepted)
            return false;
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
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested,
                     [&draw](QPrinter* target) { Paint(*target, draw); });
    preview.resize(900, 1000);
    if (testing::Script::Active() != nullptr) {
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
