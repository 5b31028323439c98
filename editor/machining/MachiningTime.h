#pragma once
// Keeps a computed toolpath in step with cutting values edited after its
// computation, without computing it again.
class CCaoDoc;
struct MachiningRecord;

// Estimates the roughing and finishing times of the toolpath at index into
// record (normally the document's current record) from its passes, the
// record's feeds and the machine's rapid speeds (the machine-control
// program's settings, section "Vitesses"), times "CoeffTime"; gives every
// non-rapid pass its feed and carries speeds, feeds, times and material over
// to the toolpath's own record. 0, or -1 (nothing changed) when the entity
// is not a toolpath.
int EstimateMachiningTime(CCaoDoc& doc, int index, MachiningRecord* record);
// Carries only the spindle speeds (by the toolpath's kind) and the material
// over to the toolpath's record. 0, or -1 when the entity is not a toolpath.
int UpdateToolpathSpeeds(CCaoDoc& doc, int index, const MachiningRecord* record);
