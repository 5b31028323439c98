#pragma once
// Expressions of the kit's language, evaluated from their text: numbers with arithmetic,
// comparisons and logic (comparisons, logic and addition share one level, applied left to
// right), the numeric and text functions, and the position and plane functions that go
// through the machine kinematics. Errors are reported and evaluation goes on with 0 or an
// empty text; an unknown operator ends the evaluation.
#include <cstddef>
#include <cstdint>
#include <string>

namespace control::sim {

// Parentheses nest at most this deep; deeper text is reported (5, 29) and read as 0.
constexpr int kExprMaxDepth = 64;

float ExprEvaluate(const char* text);
// A new text (KitFree releases it), or null for an empty text.
char* StrEvaluate(const char* text);
// XYZL, XYZM, ABCL, ABCM, PTS, IJK, ABC as "NAME(a,b,c)": three values; 0 when the text is not
// one of them (out untouched), 1 otherwise (zeros after a report when arguments are missing).
std::int32_t ExprPositionFunction(const char* text, float out[3]);
// PLAN(a,b,c): the rotary chain's orientation, nine values row by row.
std::int32_t ExprPlaneFunction(const char* text, float out[9]);
// What the text starts with (after blanks): a call of a numeric, position, plane or text
// function, or none.
enum class ExprCall { None, Numeric, Position, Plane, Text };
ExprCall ExprCallAt(const char* text);
// A parenthesised text item at pos (after blanks), its closing parenthesis skipped: 1 with the
// item, 0 when no "(" starts one.
std::int32_t StrParenItem(const char* text, std::size_t& pos, std::string& out);
// Installs the evaluator as the kit variables' subscript evaluator.
void ExprRegisterServices();

}  // namespace control::sim
