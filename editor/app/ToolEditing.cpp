#include "editor/app/ToolEditing.h"

#include <algorithm>

#include "editor/document/CaoDoc.h"

namespace velmar {

int DocToolEditing::FilletPolylineVertex(CCaoDoc& doc, int entity, int vertex)
{
    return doc.FilletPolylineVertex(entity, vertex);
}

int DocToolEditing::FilletPolylineEnds(CCaoDoc& doc, int entity1, int vertex1, int entity2, int vertex2)
{
    return doc.FilletPolylineEnds(entity1, vertex1, entity2, vertex2);
}

// The view leaves the extrusion vector, the revolution axis, the loft picks and
// the guide with its anchor in the interaction state, where the builders read them.
int DocToolEditing::BuildExtrudedSurface(CCaoDoc& doc) { return doc.BuildExtrudedSurface(); }
int DocToolEditing::BuildGuideExtrusion(CCaoDoc& doc) { return doc.BuildGuideExtrusion(); }
int DocToolEditing::BuildRevolutionSurface(CCaoDoc& doc) { return doc.BuildRevolutionSurface(); }
int DocToolEditing::BuildLoftedSurface(CCaoDoc& doc) { return doc.BuildLoftedSurface(); }

int DocToolEditing::ApplyRotation(CCaoDoc& doc)
{
    const InteractionState& s = doc.m_interaction;
    EditingMemory& m = doc.m_memory;
    std::copy(s.rotationCentre, s.rotationCentre + 3, m.rotationCentre);
    std::copy(s.rotationAxis, s.rotationAxis + 3, m.rotationAxis);
    return doc.ApplyRotation();
}

int DocToolEditing::ApplySymmetry(CCaoDoc& doc)
{
    const InteractionState& s = doc.m_interaction;
    EditingMemory& m = doc.m_memory;
    // The picked centre; the axis direction (type 1) or the plane's normal (type 2).
    std::copy(s.symmetryPoint, s.symmetryPoint + 3, m.symmetryCentre);
    std::copy(s.symmetryNormal, s.symmetryNormal + 3, m.symmetryAxis);
    return doc.ApplySymmetry();
}

int DocToolEditing::FollowCurve(CCaoDoc& doc, int curve, int direction)
{
    return doc.FollowCurve(curve, direction);
}

int DocToolEditing::FollowBetweenCurves(CCaoDoc& doc, int curve1, int direction1, int curve2, int direction2)
{
    return doc.FollowBetweenCurves(curve1, direction1, curve2, direction2);
}

DocToolEditing& ToolEditing()
{
    static DocToolEditing adapter;
    return adapter;
}

}  // namespace velmar
