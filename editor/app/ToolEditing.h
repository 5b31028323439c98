#pragma once
// The document's editing commands as the drawing tools reach them: the points a tool
// collected in the interaction state become the values the commands read.
#include "editor/app/ViewInput.h"

namespace velmar {

class DocToolEditing : public IToolEditing {
public:
    int FilletPolylineVertex(CCaoDoc& doc, int entity, int vertex) override;
    int FilletPolylineEnds(CCaoDoc& doc, int entity1, int vertex1, int entity2, int vertex2) override;
    int BuildExtrudedSurface(CCaoDoc& doc) override;
    int BuildGuideExtrusion(CCaoDoc& doc) override;
    int BuildRevolutionSurface(CCaoDoc& doc) override;
    int BuildLoftedSurface(CCaoDoc& doc) override;
    int ApplyRotation(CCaoDoc& doc) override;
    int ApplySymmetry(CCaoDoc& doc) override;
    int FollowCurve(CCaoDoc& doc, int curve, int direction) override;
    int FollowBetweenCurves(CCaoDoc& doc, int curve1, int direction1, int curve2, int direction2) override;
};

// The one adapter every view uses.
DocToolEditing& ToolEditing();

}  // namespace velmar
