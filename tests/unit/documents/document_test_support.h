#pragma once
// Helpers for the document reader tests: a fresh folder per test, log capture
// through the real logger, and UTF-16 encodings of test documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "log_capture.h"
#include "utf16.h"

namespace doctest
{

using testsupport::LogCapture;
using testsupport::TempDir;

using testsupport::utf16;

} // namespace doctest
