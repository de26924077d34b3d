#pragma once
// Brand substitution in package texts for machines re-branded by an identity
// module.
#include <string>

// Rewrites the maker's vocabulary in `text` (a package description) in place
// when the machine carries a re-branding identity module.
void update_brand_details(std::string& text);
