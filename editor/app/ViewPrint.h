#pragma once
// Paper and clipboard output of the view: the stock box and the entities
// projected by a 4 x 4 matrix and drawn by each entity's DrawGDI, to scale on
// the printed page, or as a metafile of the selection on the clipboard.
#include "editor/entities/Entite.h"

namespace velmar {

// Program-wide print state, shared by all views. The dialog values live for
// the run only.
struct PrintSettings {
    bool printing = false;  // the next GDI draw is a print
    bool metafile = false;  // the next GDI draw is the clipboard copy
    bool headerTexts = false;
    bool fitToPage = false;
    int scale = 100;        // percent
};
PrintSettings& GetPrintSettings();

// Row-major; a world point goes to X = row 0 . (x, y, z, 1), Y = row 1 . (x, y, z, 1).
struct PrintProjection {
    double m[4][4] = {};
    DeviceTransform Transform() const;
};
PrintProjection& GetPrintProjection();

// The page in HIMETRIC (0.01 mm) and the drawing's extents in millimetres in
// the plane of the view type (xmin, xmax, ymin, ymax).
struct PrintLayout {
    double pageWidth = 0, pageHeight = 0;
    double extents[4] = {0, 0, 0, 0};
    int viewType = 0;
    double angleX = 0, angleZ = 0;  // degrees, the perspective's
    bool fitToPage = false;
    int scale = 100;
};
// The projection that puts the drawing to scale (or fitted, keeping 40 mm of
// the page height free for the texts) centred on the page; k is the scale
// used (1 = full size).
PrintProjection ComputePrintProjection(const PrintLayout& layout, double* k = nullptr);

// The mapping mode and units per millimetre of a copied selection: 0.01 mm
// below 300 mm of stock on every side, 0.1 mm below 3000 mm, else 0.01 inch.
void ClipboardUnits(const double stock[3], int& mapMode, double& unitsPerMm);

}  // namespace velmar
