#pragma once
// Removal of a folder tree that stays on the folder's own mount.
#include <string>

// Removes path and everything below it. Links are removed, never followed,
// and nothing mounted below path is entered: a plugin's bind mount of a
// system folder must not be emptied with the working folder. A mount point
// and the folders that hold it stay. True when path is gone (or never was);
// otherwise *why names the first thing that stayed and why.
bool remove_tree(const std::string& path, std::string* why);
