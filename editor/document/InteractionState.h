#pragma once
#include <vector>
// The document's interaction state: what a click in a view means, the
// selection filter and the snap and constraint state the view interprets.

// What a click in a view means. Values 10 and above are drawing tool modes.
enum InteractionMode : int {
    kModeSelection = 1,
    kModePointEdit = 2,
    kModeZoomWindow = 3,
    kModePointTool = 11,
    kModePolylineTool = 12,
    kModeCurveTool = 13,
    kModeCircleTool = 14,
    kModeShapeTool = 15,
    kModeTextTool = 16,
    kModeFilletTool = 17,
    kModeDimensionTool = 18,
    kModeHatchTool = 19,
    kModeSurfaceBuildTool = 20,
    kModeSurfaceEditTool = 50,
    kModeOriginTool = 90,
};

// The snap mode of the drawing tools.
enum SnapMode : int {
    kSnapNone = 0,
    kSnapCentre = 1,
    kSnapOnEntity = 2,
    kSnapIntersection = 3,
    kSnapCopyX = 10,
    kSnapCopyY = 11,
    kSnapCopyZ = 12,
    kSnapParallel = 21,
    kSnapPerpendicular = 22,
    kSnapAngle = 23,
    kSnapTangent = 24,
};

// Which entities a click selects and how: drawings are every entity but the
// toolpaths, machinings are the toolpaths.
enum SelectionFilter : int {
    kFilterDrawingsReplace = 0,
    kFilterDrawingsAdd = 1,
    kFilterDrawingsRemove = 2,
    kFilterMachiningsReplace = 3,
    kFilterMachiningsAdd = 4,
    kFilterMachiningsRemove = 5,
};

// "No value" of the constraint and reference values.
inline constexpr double kNoConstraintValue = -1000000.0;
inline constexpr int kMaxInputPoints = 1000;

// Tool variants of the drawing tool families.
enum ToolVariant : int {
    kCircleCentrePoint = 141,
    kCircleThreePoints = 142,
    kCircleArcEndsCentre = 143,
    kShapeRectangle = 151,
    kShapePolygon = 152,
    kShapeSpiral = 153,
    kFillet = 171,
    kChamfer = 172,
    kDimension181 = 181,
    kDimension182 = 182,
    kDimension183 = 183,
    kDimensionArc = 184,
    kDimensionAngle = 185,
    kHatchManualContour = 191,
    kHatchEntitySet = 192,
    kSurfaceExtrusion = 201,
    kSurfaceRevolution = 202,
    kSurfaceChainedProfiles = 203,
    kSurfaceBoundedPlane = 204,
    kSurfaceToolRotation = 501,
    kSurfaceToolSymmetry = 503,
    kSurfaceToolGuideCurves = 506,
};

// The prompt of a mode (string id; 57345 is the framework's idle prompt).
inline constexpr int kIdlePromptId = 57345;

struct InteractionState {
    int mode = kModeSelection;
    int selectionFilter = kFilterDrawingsReplace;

    // Tool variant of each drawing tool family.
    int circleVariant = kCircleCentrePoint;
    int shapeVariant = kShapeRectangle;
    int filletVariant = kFillet;
    int hatchVariant = kHatchManualContour;
    int dimensionVariant = kDimension181;
    int surfaceBuildVariant = kSurfaceExtrusion;
    int surfaceToolVariant = 0;  // set by the tool command before mode 50
    int guideCurveCount = 1;     // of surface tool 506: 1 or 2
    // Extrusion (201): along a guide curve instead of an axis, and the guide
    // curve chosen so far (-1 none).
    int extrusionGuideOption = 0;
    int extrusionGuideCurve = -1;
    // Chained profiles (203): how many profiles the input holds.
    int chainedProfileCount = 0;

    // Point editing and the selection grips.
    int pointEditIndex = -1;
    int editedHandleCount = 0;
    int gripToggle = 0;

    // Tool input.
    int inputPointCount = 0;
    double inputPoints[kMaxInputPoints][3] = {};
    double currentPoint[3] = {0.0, 0.0, 0.0};
    int lastCreatedIndex = -1;

    // Snapping and constraints, interpreted by the view.
    int snapMode = kSnapNone;
    // No value: -1000000 for the values, -1 for the entity indices.
    int constraintFlags[3] = {0, 0, 0};  // X, Y, Z
    double constraintValues[3] = {kNoConstraintValue, kNoConstraintValue, kNoConstraintValue};
    int extraFlags[3] = {0, 0, 0};
    double referenceValues[8] = {kNoConstraintValue, kNoConstraintValue, kNoConstraintValue,
                                 kNoConstraintValue, kNoConstraintValue, kNoConstraintValue,
                                 kNoConstraintValue, kNoConstraintValue};
    int snapEntities[2] = {-1, -1};
    double constraintAngle = 0.0;

    // Working matrix of the view's tools (row-major 4x4).
    double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // ---- What the view's drawing tools and constraints keep between events ----
    // Ctrl was held during the selection's manipulation: the release copies.
    bool copyFlag = false;
    // The Shift state of the last mouse move or tool click.
    bool shiftFlag = false;
    // The last point a tool accepted: relative and polar values start there.
    double previousPoint[3] = {0.0, 0.0, 0.0};
    // Direction constraint of the next segment (unit, z 0); in the circle
    // tools the same flag and vector with `tangentStart` are the tangent segment.
    bool directionActive = false;
    double direction[3] = {1.0, 0.0, 0.0};
    double tangentStart[3] = {0.0, 0.0, 0.0};
    // The next segment leaves the last point tangent to this circle.
    bool tangentArcActive = false;
    double tangentArcCentre[3] = {0.0, 0.0, 0.0};
    double tangentArcRadius = 0.0;
    // The next point lies on this entity (-1 none); the entity a tangency came from.
    int onEntity = -1;
    int tangentEntity = -1;
    // Point editing: the entity and handle of the first handle picked at the last press.
    int referenceHandle[2] = {-1, -1};
    // Vertex of the fillet's picks; their entities are snapEntities[0] and [1].
    int filletVertices[2] = {-1, -1};
    // Tool parameters.
    int polygonSides = 6;
    int spiralTurns = 1;
    int symmetryType = 0;  // 0 about a point, 1 about an axis, 2 about a plane
    // Guide curve of the extrusion along a curve: its direction (+1, -1, 0 none).
    int extrusionGuideDirection = 0;
    // Curves of the follow-object tool and their directions (-1 none).
    int followCurves[2] = {-1, -1};
    int followDirections[2] = {0, 0};
    // Chained profiles: how many the tool expects, and the picked ones with
    // their directions (chainedProfileCount of them).
    int loftExpectedCount = 0;
    std::vector<int> loftProfiles;
    std::vector<int> loftDirections;
    // Radius dimension: 0 no arc, 1 arc chosen, 2 text placed; the arc.
    int radiusDimState = 0;
    double radiusArcCentre[3] = {0.0, 0.0, 0.0};
    double radiusArcRadius = 0.0;
    double radiusArcAngles[2] = {0.0, 0.0};  // degrees
    int radiusArcFull = 0;
    double radiusTextPosition[3] = {0.0, 0.0, 0.0};
    // Results the tools hand to the editing commands.
    double extrusionVector[3] = {0.0, 0.0, 0.0};
    double revolutionPoint[3] = {0.0, 0.0, 0.0};
    double revolutionAxis[3] = {0.0, 0.0, 1.0};
    double guideAnchor[3] = {0.0, 0.0, 0.0};
    double rotationCentre[3] = {0.0, 0.0, 0.0};
    double rotationAxis[3] = {0.0, 0.0, 1.0};
    double symmetryPoint[3] = {0.0, 0.0, 0.0};
    double symmetryNormal[3] = {1.0, 0.0, 0.0};
};

// The string id of the prompt for the state (3D flag given apart, it is the
// document's): from mode 10 on a snap mode decides first, then the mode and
// its tool variant; below mode 10, and for anything without a prompt, the
// idle prompt.
int ModePromptId(const InteractionState& state, int is3D);

// The snap mode a snap command switches (0 for any other command id).
int SnapModeOfCommand(int commandId);
