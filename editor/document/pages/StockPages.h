#pragma once
// Editors of the drawing's stock and of the selection's placement: the page "Brut et grille"
// (CGeneral), its margins dialog, the machining module's stock dialog (CDlgBrut) with its
// automatic re-framing, and the page "Géométrie" (CGeometry).
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>
#include <vector>

class CCaoDoc;

// Re-framing margins in mm: X lower, Y lower, Z lower, X upper, Y upper, Z upper.
using Margins = double[6];

class CDlgMargesRecadrage : public ui::Dialog {
public:
    // Declared in the dialog's own order.
    double m_yUpper = 0, m_xLower = 0, m_xUpper = 0, m_yLower = 0, m_zLower = 0, m_zUpper = 0;
    CDlgMargesRecadrage();
    void Declare(ui::Form& form) override;
};

class CGeneral : public ui::PropertyPage {
public:
    Margins m_margins = {0, 0, 0, 0, 0, 0};
    Margins m_defaultMargins = {10, 10, 10, 10, 10, 1};
    // The material names the caller read from the material store (machining module).
    std::vector<std::string> m_materials;
    double m_stock[3] = {0, 0, 0};
    double m_gridStep = 0;
    int m_gridShown = 0;
    std::string m_material;
    CGeneral();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
};

class CDlgBrut : public ui::Dialog {
public:
    CCaoDoc* m_pDoc = nullptr;
    std::vector<std::string> m_materials;
    double m_stock[3] = {0, 0, 0};
    std::string m_material;
    CDlgBrut();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    // "Annuler" takes the re-framings of this showing back.
    void OnCancel() override;
    // "Recadrage auto.": moves the drawing onto the stock and sizes the stock around it with
    // the document's margins, as one undo step; 0, or -1 when nothing changed.
    int AutoReframe();

private:
    int m_reframes = 0;
};

class CGeometry : public ui::PropertyPage {
public:
    std::uint8_t m_3D = 0;
    int m_lastEdited = -1;         // -1 none, 0 X, 1 Y, 2 Z
    int m_anchorApplied = -1;
    double m_initialPosition[3] = {0, 0, 0};
    double m_initialDimensions[3] = {0, 0, 0};
    int m_keepProportions = 0;
    double m_dimensions[3] = {0, 0, 0};
    double m_position[3] = {0, 0, 0};
    int m_anchor = -1;
    // The position the page itself last computed for the anchor: a position still equal to
    // it was not typed by the user.
    double m_anchorPosition[3] = {0, 0, 0};
    CGeometry();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;

private:
    void ComputeAnchor();
    void DimensionLeft(int axis);
    void ProportionsClicked();
    void Rescale(double ratio);
    void Redisplay();
    bool m_redisplaying = false;
};
