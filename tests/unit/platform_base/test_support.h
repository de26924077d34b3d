#pragma once
// Small helpers shared by the platform library's unit tests (also linked by
// fuzz-corpus replays, so nothing here needs GoogleTest).
#include <fstream>
#include <iterator>
#include <string>

#include "in_child.h"
#include "temp_dir.h"

namespace qrtest
{

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using testsupport::in_child;
using testsupport::TempDir;

} // namespace qrtest
