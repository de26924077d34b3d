#include "qr_pm_module/sebrand_details.h"

// Placeholder until the brand record and its controller queries exist: with
// no brand details gathered the text keeps the default vocabulary, which is
// exactly what a machine without identity module gets.
void update_brand_details(std::string& text) { (void)text; }
