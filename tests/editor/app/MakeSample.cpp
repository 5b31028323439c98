// Writes the sample drawing shipped with the editor:
//     velmar_make_sample <path.zpn>
// A plate outline with rounded corners, two holes, a curve and a text.
#include "editor/document/CaoDoc.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Texte.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <drawing.zpn>\n", argv[0]);
        return 2;
    }
    CCaoDoc doc;
    doc.OnNewDocument();

    auto polyline = [&doc](std::initializer_list<double> xyz) {
        auto p = std::make_unique<CPolyligne>();
        std::vector<double> points(xyz);
        p->SetPoints(static_cast<int>(points.size() / 3), points.data());
        doc.AddEntity(std::move(p));
    };
    auto arc = [&doc](double x, double y, double r, bool full, double a0, double a1) {
        auto a = std::make_unique<CArcCercle>();
        const double c[3] = {x, y, 0.0};
        a->SetCentre(c);
        a->SetRadius(r);
        a->SetFullCircle(full ? 1 : 0);
        if (!full)
            a->SetAngles(a0, a1);
        doc.AddEntity(std::move(a));
    };

    // Outline 120 x 80 with corners of radius 10.
    polyline({10, 0, 0, 110, 0, 0});
    polyline({120, 10, 0, 120, 70, 0});
    polyline({110, 80, 0, 10, 80, 0});
    polyline({0, 70, 0, 0, 10, 0});
    arc(110, 10, 10, false, 270, 360);
    arc(110, 70, 10, false, 0, 90);
    arc(10, 70, 10, false, 90, 180);
    arc(10, 10, 10, false, 180, 270);
    // Two holes.
    arc(20, 20, 5, true, 0, 360);
    arc(100, 20, 5, true, 0, 360);
    // A wave.
    {
        auto b = std::make_unique<CCourbeBezier>();
        const double pts[] = {20, 40, 0, 40, 65, 0, 60, 15, 0, 80, 40, 0,
                              90, 52, 0, 95, 52, 0, 100, 40, 0};
        b->SetControlPoints(7, pts);
        doc.AddEntity(std::move(b));
    }
    // A title.
    {
        auto t = std::make_unique<CTexte>();
        const char text[] = "Velmar";
        t->SetText(static_cast<int>(sizeof(text) - 1), text);
        t->SetSize(10.0);
        t->SetFontName("ROMANS");  // a vector font shipped in CFAO/POLICES
        t->SetPosition(40.0, 62.0, 0.0);
        doc.AddEntity(std::move(t));
    }
    // The stock fits the drawing, so the first view shows all of it on the stock.
    doc.ComputeExtentsAndStock();
    if (doc.SaveDocumentTo(argv[1]) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
