#pragma once
namespace rastor {
// The program's French string table, compiled in.
const char* RastorStringText();
// Registers it and the error texts of the machine-control core; false when the table is broken.
bool RegisterRastorStrings();
}  // namespace rastor
