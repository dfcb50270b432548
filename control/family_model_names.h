// The model names that select the five printer families, in the form the
// bridge reports a printer's model: manufacturer, a blank, model.
#pragma once

namespace familymodels {

inline constexpr const char* kOstrelAD = "ORVIK Quillon OstrelAD-640";
inline constexpr const char* kPravoAD = "ORVIK Quillon PravoAD-540";
inline constexpr const char* kZindarAD = "ORVIK Quillon ZindarAD-760";
inline constexpr const char* kTavrin = "ORVIK Quillon Tavrin-1640";
inline constexpr const char* kKelvane = "ORVIK Quillon Kelvane-1840";

}  // namespace familymodels
